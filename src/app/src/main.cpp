// vantor: the desktop task manager. It takes no command-line arguments and
// ignores any that are given (the start-at-login entry passes none).

#include "vantor/app/app.hpp"

int main() { vantor::app::run(); }
