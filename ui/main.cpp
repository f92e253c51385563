// corvane: the program.
#include "ui/program.h"

int main(int argc, char** argv) {
  return corvane::ui::RunProgram(argc, argv);
}
