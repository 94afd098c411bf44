// Alone in its file so a test executable that brings its own main() leaves this one out.
#include "node.h"

int main(int argc, char** argv) {
  return host::runNode(argc, argv);
}
