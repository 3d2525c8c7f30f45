// qv_goal_table RUN.json: the performance goals from one qv_bench run.
//
//   build/bin/qv_bench --benchmark_repetitions=5 --benchmark_out=run.json ...
//   build/bin/qv_goal_table run.json
//
// Prints a Markdown table; exits 0 when every goal row is met, 1 when one is
// missed or missing from the run, 2 when the file cannot be read.
#include "goal_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help")
    {
        std::fprintf(stderr, "usage: qv_goal_table RUN.json (qv_bench's JSON output; - reads "
                             "standard input)\n");
        return 2;
    }
    nlohmann::json run;
    try
    {
        if (std::string(argv[1]) == "-")
            run = nlohmann::json::parse(std::cin);
        else
        {
            std::ifstream file(argv[1]);
            if (!file)
                throw std::runtime_error("cannot open the file");
            run = nlohmann::json::parse(file);
        }
        const auto rows = qvbench::goalRows(qvbench::fastestCosts(run));
        std::cout << qvbench::goalTableMarkdown(rows);
        const auto met = std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.met; });
        std::cout << "\n" << met << " of " << rows.size() << " rows met\n";
        return met == static_cast<long>(rows.size()) ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv_goal_table: %s: %s\n", argv[1], e.what());
        return 2;
    }
}
