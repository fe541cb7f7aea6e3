// Writes the benchmark corpus: eight files of log-like lines (64 MiB each, LF
// and CR LF line ends mixed, about one empty line in twenty, a share of
// non-ASCII words, one line in five naming "Müller" in one of several
// spellings of case) and one file of a single 100 MiB line; and four files of
// 32 MiB in other scripts, whose letters share lead bytes and Windows-1252
// bytes with accented Latin texts: phonetic transcriptions after French
// headwords, German text with umlauts, Russian and Greek text; or, with --tree,
// a tree of many small files of the same lines (kTreeFiles files of 1 to 64 KiB
// in kTreeFolders folders, "d<n>/f<n>.log", and the list of their paths,
// "files.txt"). The output depends only on the fixed seed, so every machine
// measures the same bytes. With --log, one file of log lines alone, of the
// size given in MiB (cut after the line that reaches it), written a few MiB
// at a time.
//
//   strandel-corpus [--tree] FOLDER
//   strandel-corpus --log MIB FILE

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kSeed = 0x5712A9DEu;
constexpr size_t kLogFileBytes = size_t{64} << 20;
constexpr int kLogFiles = 8;
constexpr size_t kLongLineBytes = size_t{100} << 20;
constexpr int kTreeFiles = 30000;
constexpr int kTreeFolders = 300;

// SplitMix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

private:
    std::uint64_t m_state;
};

const std::vector<std::string_view> kWords = {
    "request",   "served",   "order",     "customer", "payment",  "shipped",  "queue",    "worker",
    "timeout",   "retry",    "session",   "user",     "account",  "invoice",  "cache",    "miss",
    "hit",       "database", "query",     "latency",  "upstream", "closed",   "opened",   "socket",
    "handshake", "token",    "expired",   "refresh",  "batch",    "job",      "finished", "started",
    "scheduled", "payload",  "bytes",     "header",   "cookie",   "profile",  "report",   "export",
    "import",    "delivery", "warehouse", "stock",    "price",    "currency", "region",   "north",
    "south",     "east",     "west",      "central",  "alpha",    "beta",     "gamma",    "delta",
    "the",       "a",        "to",        "from",     "with",     "for",      "and",      "of",
    "in",        "on",       "at",        "by",       "after",    "before",
};
// Non-ASCII words, in UTF-8, some of them capitalised or in capitals.
const std::vector<std::string_view> kForeignWords = {
    "Z\xC3\xBCrich",
    "caf\xC3\xA9",
    "M\xC3\xBCnchen",
    "Stra\xC3\x9F"
    "e",
    "na\xC3\xAFve",
    "\xC3\x85ngstr\xC3\xB6m",
    "Z\xC3\x9CRICH",
    "Caf\xC3\xA9",
    "se\xC3\xB1or",
    "fa\xC3\xA7"
    "ade",
    "\xC3\xA9t\xC3\xA9",
    "K\xC3\xB8"
    "benhavn",
};
// "Müller" in UTF-8, in mixed spellings of case.
const std::vector<std::string_view> kMullerSpellings = {
    "M\xC3\xBCller", "M\xC3\x9CLLER", "m\xC3\xBCller", "M\xC3\xBCLLER",
    "m\xC3\x9Cller", "M\xC3\x9Cller", "m\xC3\x9CLLer", "M\xC3\xBCLler",
};
const std::vector<std::string_view> kLevels = {"INFO ", "DEBUG", "WARN ", "ERROR", "TRACE"};
const std::vector<int> kLevelWeights = {40, 30, 15, 10, 5};
const std::vector<std::string_view> kComponents = {
    "OrderService", "PaymentGateway", "CacheLayer",  "HttpServer", "Scheduler",
    "AuthFilter",   "ReportBuilder",  "StockKeeper", "MailRelay",  "Importer",
};

std::string_view pickLevel(Random& random) {
    size_t roll = random.below(100);
    for (size_t i = 0; i < kLevels.size(); ++i) {
        if (roll < static_cast<size_t>(kLevelWeights[i]))
            return kLevels[i];
        roll -= static_cast<size_t>(kLevelWeights[i]);
    }
    return kLevels.back();
}

void appendNumber(std::string& out, std::uint64_t value, int width = 0) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%0*llu", width,
                                     static_cast<unsigned long long>(value));
    out.append(digits, static_cast<size_t>(length));
}

void appendWords(std::string& out, Random& random, int count) {
    for (int w = 0; w < count; ++w) {
        out.push_back(' ');
        if (random.chance(3))
            out.append(kForeignWords[random.below(kForeignWords.size())]);
        else if (random.chance(8))
            appendNumber(out, random.below(100000));
        else
            out.append(kWords[random.below(kWords.size())]);
    }
}

// One log line without its line end.
void appendLogLine(std::string& out, Random& random, std::uint64_t& clock) {
    clock += random.below(2000);
    const std::uint64_t seconds = clock / 1000;
    out.append("2024-03-");
    appendNumber(out, 1 + (seconds / 86400) % 28, 2);
    out.push_back('T');
    appendNumber(out, (seconds / 3600) % 24, 2);
    out.push_back(':');
    appendNumber(out, (seconds / 60) % 60, 2);
    out.push_back(':');
    appendNumber(out, seconds % 60, 2);
    out.push_back('.');
    appendNumber(out, clock % 1000, 3);
    out.append("Z ");
    out.append(pickLevel(random));
    out.append(" [pool-");
    appendNumber(out, 1 + random.below(4));
    out.append("-thread-");
    appendNumber(out, 1 + random.below(16));
    out.append("] ");
    out.append(kComponents[random.below(kComponents.size())]);
    out.push_back(':');
    appendWords(out, random, 4 + static_cast<int>(random.below(12)));
    if (random.chance(20)) {
        out.append(" by ");
        out.append(kMullerSpellings[random.below(kMullerSpellings.size())]);
    }
    if (random.chance(30)) {
        out.append(" from 10.");
        appendNumber(out, random.below(256));
        out.push_back('.');
        appendNumber(out, random.below(256));
        out.push_back('.');
        appendNumber(out, random.below(256));
    }
    out.append(" in ");
    appendNumber(out, random.below(5000));
    out.append(" ms");
}

constexpr size_t kScriptFileBytes = size_t{32} << 20;

// Words of other scripts, in UTF-8, some in capitals.
const std::vector<std::string_view> kFrenchHeadwords = {
    "\xC3\xA9t\xC3\xA9",
    "maison",
    "caf\xC3\xA9",
    "\xC3\xA9l\xC3\xA8ve",
    "p\xC3\xA8re",
    "gar\xC3\xA7on",
    "fen\xC3\xAAtre",
    "ch\xC3\xA2teau",
    "h\xC3\xB4tel",
    "rue",
    "livre",
    "chat",
    "chien",
    "\xC3\xA9"
    "cole",
    "for\xC3\xAAt",
    "na\xC3\xAF"
    "f",
    "pr\xC3\xA9t\xC3\xA9rit",
    "\xC3\x89T\xC3\x89",
    "c\xC5\x93ur",
    "no\xC3\xABl",
};
const std::vector<std::string_view> kTranscriptions = {
    "e.te",
    "m\xC9\x9B.z\xC9\x94\xCC\x83",
    "ka.fe",
    "e.l\xC9\x9Bv",
    "p\xC9\x9B\xCA\x81",
    "\xC9\xA1"
    "a\xCA\x81.s\xC9\x94\xCC\x83",
    "f\xC9\x99.n\xC9\x9Bt\xCA\x81",
    "\xCA\x83\xC9\x91.to",
    "o.t\xC9\x9Bl",
    "\xCA\x81y",
    "liv\xCA\x81",
    "\xCA\x83"
    "a",
    "\xCA\x83j\xC9\x9B\xCC\x83",
    "\xCB\x88\xCE\xB8\xC9\xAA\xC5\x8Bk\xC9\xAA\xC5\x8B",
    "\xCB\x88w\xC9\x94\xCB\x90t\xC9\x99",
    "\xCB\x88"
    "bju\xCB\x90t\xC9\xAA"
    "f\xC9\x99l",
    "\xC3\xB0\xC9\x99",
    "\xCA\x83\xC9\xAAp",
    "\xCB\x88\xC3\xA6\xC5\x8B\xC9\xA1\xC9\x99",
    "\xCA\x92\xC9\x91\xCC\x83\xCA\x81",
    "t\xCA\x83\xC9\x9C\xCB\x90t\xCA\x83",
    "\xC9\xB2\xC9\x94k",
};
const std::vector<std::string_view> kGermanWords = {
    "M\xC3\xBCller",
    "Gr\xC3\xB6\xC3\x9F"
    "e",
    "Stra\xC3\x9F"
    "e",
    "sch\xC3\xB6n",
    "\xC3\xBC"
    "ber",
    "B\xC3\xA4"
    "cker",
    "K\xC3\xA4se",
    "F\xC3\xBC\xC3\x9F"
    "e",
    "\xC3\x84pfel",
    "\xC3\x96l",
    "h\xC3\xB6ren",
    "w\xC3\xA4hrend",
    "nat\xC3\xBCrlich",
    "f\xC3\xBCr",
    "Br\xC3\xBC"
    "cke",
    "und",
    "der",
    "die",
    "das",
    "mit",
    "M\xC3\x9CNCHEN",
    "gr\xC3\xBCn",
};
const std::vector<std::string_view> kRussianWords = {
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xD0\xBC\xD0\xB8\xD1\x80",
    "\xD0\xB4\xD0\xBE\xD0\xBC",
    "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE",
    "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4",
    "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F",
    "\xD1\x87\xD0\xB5\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xB5\xD0\xBA",
    "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0",
    "\xD0\xB6\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C",
    "\xD1\x80\xD1\x83\xD0\xBA\xD0\xB0",
    "\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C",
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
    "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
    "\xD0\xB8",
    "\xD0\xB2",
    "\xD0\xBD\xD0\xB5",
};
const std::vector<std::string_view> kGreekWords = {
    "\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
    "\xCE\x9A\xCE\x91\xCE\x9B\xCE\x97\xCE\x9C\xCE\x88\xCE\xA1\xCE\x91",
    "\xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1",
    "\xCE\xAE\xCE\xBB\xCE\xB9\xCE\xBF\xCF\x82",
    "\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9",
    "\xCE\xBD\xCE\xB5\xCF\x81\xCF\x8C",
    "\xCE\xAC\xCE\xBD\xCE\xB8\xCF\x81\xCF\x89\xCF\x80\xCE\xBF\xCF\x82",
    "\xCF\x87\xCF\x81\xCF\x8C\xCE\xBD\xCE\xBF\xCF\x82",
    "\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",
    "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    "\xCE\xBA\xCE\xB1\xCE\xB9",
    "\xCF\x84\xCE\xBF",
};

// Lines of 3 to 12 words of `words`, each line first taking a word of `heads`
// (when there are any) with its words between slashes, up to `bytes`.
std::string scriptText(Random& random, const std::vector<std::string_view>& heads,
                       const std::vector<std::string_view>& words, size_t bytes) {
    std::string content;
    content.reserve(bytes + 4096);
    while (content.size() < bytes) {
        if (!heads.empty()) {
            content.append(heads[random.below(heads.size())]);
            content.append(" /");
        }
        const size_t count = 3 + random.below(10);
        for (size_t w = 0; w < count; ++w) {
            if (w > 0)
                content.push_back(' ');
            content.append(words[random.below(words.size())]);
        }
        if (!heads.empty())
            content.push_back('/');
        content.push_back('\n');
    }
    return content;
}

bool writeFile(const std::filesystem::path& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written;
}

// Log lines (one in twenty empty) up to at least `bytes`, then cut to it.
void appendLogFile(std::string& content, Random& random, std::uint64_t& clock, size_t bytes) {
    while (content.size() < bytes) {
        if (!random.chance(5))
            appendLogLine(content, random, clock);
        content.append(random.chance(30) ? "\r\n" : "\n");
    }
}

int writeTree(const std::filesystem::path& folder) {
    Random random(kSeed ^ 0x7EEu);
    std::uint64_t clock = 0;
    std::string content;
    std::string list;
    for (int f = 0; f < kTreeFiles; ++f) {
        const std::string folderName = "d" + std::to_string(f % kTreeFolders);
        std::filesystem::create_directories(folder / folderName);
        content.clear();
        // Whole lines up to a size between 1 and 64 KiB.
        appendLogFile(content, random, clock, 1024 + random.below((size_t{63} << 10) + 1));
        const std::string name = folderName + "/f" + std::to_string(f) + ".log";
        if (!writeFile(folder / name, content)) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
        list += name + "\n";
    }
    if (!writeFile(folder / "files.txt", list)) {
        std::fprintf(stderr, "cannot write the list of files\n");
        return 1;
    }
    return 0;
}

// One file of log lines of `bytes` or a line more, written in parts of whole
// lines.
int writeLog(const std::filesystem::path& path, size_t bytes) {
    constexpr size_t kPart = size_t{8} << 20;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    Random random(kSeed ^ 0xC0A7E47u);
    std::uint64_t clock = 0;
    std::string content;
    content.reserve(kPart + 4096);
    bool written = true;
    for (size_t done = 0; done < bytes && written;) {
        content.clear();
        appendLogFile(content, random, clock, std::min(kPart, bytes - done));
        written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
        done += content.size();
    }
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--tree") {
        std::filesystem::create_directories(argv[2]);
        return writeTree(argv[2]);
    }
    if (argc == 4 && std::string_view(argv[1]) == "--log") {
        const long long mib = std::atoll(argv[2]);
        if (mib > 0)
            return writeLog(argv[3], static_cast<size_t>(mib) << 20);
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: strandel-corpus [--tree] FOLDER\n"
                     "       strandel-corpus --log MIB FILE\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    Random random(kSeed);
    std::uint64_t clock = 0;
    std::string content;
    for (int f = 1; f <= kLogFiles; ++f) {
        content.clear();
        content.reserve(kLogFileBytes + 4096);
        appendLogFile(content, random, clock, kLogFileBytes);
        const auto path = folder / ("log-" + std::to_string(f) + ".log");
        if (!writeFile(path, content)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // A minified export: one line of 100 MiB, ended by one LF.
    content.clear();
    content.reserve(kLongLineBytes + 4096);
    content.append("{\"records\":[");
    while (content.size() < kLongLineBytes) {
        content.append("{\"text\":\"");
        appendLogLine(content, random, clock);
        content.append("\"},");
    }
    content.append("{}]}\n");
    const auto path = folder / "long-line.json";
    if (!writeFile(path, content)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const std::vector<std::string_view> none;
    const struct {
        const char* name;
        const std::vector<std::string_view>& heads;
        const std::vector<std::string_view>& words;
    } scripts[] = {
        {"ipa.txt", kFrenchHeadwords, kTranscriptions},
        {"umlaut.txt", none, kGermanWords},
        {"cyrillic.txt", none, kRussianWords},
        {"greek.txt", none, kGreekWords},
    };
    for (const auto& script : scripts) {
        const auto scriptPath = folder / script.name;
        if (!writeFile(scriptPath,
                       scriptText(random, script.heads, script.words, kScriptFileBytes))) {
            std::fprintf(stderr, "cannot write %s\n", scriptPath.c_str());
            return 1;
        }
    }
    return 0;
}
