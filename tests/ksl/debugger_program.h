// The program the debugger tests halt: a function whose body's first line
// (line 2) holds the break point, called once from the file's last line.
#pragma once
#include <fstream>
#include <string>

inline void write_debugger_program(const std::string &path)
{
    std::ofstream(path) << "defun dbg_add(a, b) {\n"
                           "    decl sum = a + b;\n"
                           "    return sum;\n"
                           "}\n"
                           "decl dbg_result = dbg_add(2, 3);\n";
}
