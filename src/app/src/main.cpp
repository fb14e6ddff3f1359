// vantor: the desktop task manager. It takes no command-line arguments and
// ignores any that are given (the start-at-login entry passes none).

#include "vantor/app/app.hpp"
#include "vantor/io/os.hpp"

// The one place the shell takes the real system: everything below is handed it.
int main() { vantor::app::run(vantor::io::real_os()); }
