// vantor-mcp: the agent tool server on standard input and output.
#include "vantor/mcp/loop.hpp"

int main() {
  vantor::mcp::StdioTransport transport;
  return vantor::mcp::run_loop(transport);
}
