#pragma once

// The command line of the filter-run benchmarks:
//
//   (--containing | --not-containing) TEXT [--match-case] [--threads N] FILE...

#include "filter/filter_run.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace strandel::bench {

struct RuleArguments {
    FilterRule rule;
    int threads = 0;  // 0: one for each processor core
    QStringList files;
};

// The rule, threads and files given; nothing on an unknown option, without a
// rule or without a file. --threads is taken only when `acceptThreads`.
inline std::optional<RuleArguments> parseRuleArguments(int argc, char** argv, bool acceptThreads) {
    RuleArguments parsed;
    bool haveRule = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if ((std::strcmp(arg, "--containing") == 0 || std::strcmp(arg, "--not-containing") == 0) &&
            i + 1 < argc) {
            parsed.rule.kind = std::strcmp(arg, "--containing") == 0
                                   ? FilterRule::Kind::Containing
                                   : FilterRule::Kind::NotContaining;
            parsed.rule.text = QString::fromUtf8(argv[++i]);
            haveRule = true;
        } else if (std::strcmp(arg, "--match-case") == 0) {
            parsed.rule.matchCase = true;
        } else if (acceptThreads && std::strcmp(arg, "--threads") == 0 && i + 1 < argc) {
            parsed.threads = std::atoi(argv[++i]);
        } else if (std::strncmp(arg, "--", 2) == 0) {
            return std::nullopt;
        } else {
            parsed.files.append(QString::fromLocal8Bit(arg));
        }
    }
    if (!haveRule || parsed.files.isEmpty())
        return std::nullopt;
    return parsed;
}

}  // namespace strandel::bench
