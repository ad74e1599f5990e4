// airlog-plot: draws airlog's logs as a self-contained SVG chart.
#include <iostream>
#include <string>
#include <vector>

#include "plot/program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return airlog::plot::run(arguments, std::cout, std::cerr);
}
