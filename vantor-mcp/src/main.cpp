// vantor-mcp: the agent tool server on standard input and output.
#include "vantor/io/os.hpp"
#include "vantor/mcp/loop.hpp"

int main() {
  // The one place the tool server takes the real system: the loop, the tools
  // and the state file are handed it.
  vantor::io::Os& os = vantor::io::real_os();
  vantor::mcp::StdioTransport transport(os);
  return vantor::mcp::run_loop(transport, os);
}
