#include "shell/desktop/startup.hpp"

int main(int argc, char** argv) { sonvex::desktop::app_main(std::vector<std::string>(argv, argv + argc)); }
