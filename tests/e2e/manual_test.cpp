// The man page and `quorvane help` say the same: every command's options in its
// synopsis and under OPTIONS, and one table of exit statuses with every code the
// commands give.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "DesktopSettings.h"
#include "E2eFixture.h"
#include "base/ExitCodes.h"

namespace e2e {
namespace {

std::string text_of(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string manual() {
    std::string text = text_of(QUORVANE_MAN);
    // roff's escaped minus is the option's own.
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

std::set<std::string> options_in(const std::string& text) {
    std::set<std::string> found;
    std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// The text of a section (".SH NAME") up to the next.
std::string section(const std::string& page, const std::string& name) {
    size_t start = page.find(".SH " + name + "\n");
    EXPECT_NE(start, std::string::npos) << name;
    size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end - start);
}

TEST_F(E2eTest, TheManPageAndHelpNameTheSameOptionsAndExitStatuses) {
    const std::string page = manual();
    ASSERT_FALSE(page.empty()) << QUORVANE_MAN;
    std::string synopsis = section(page, "SYNOPSIS"), described = section(page, "OPTIONS");
    for (const char* command : {"events", "demo", "watch", "run", "record", "replay", "list"}) {
        std::string help;
        ASSERT_EQ(run_host({"help", command}, env, &help), 0) << command;
        std::string usage = help.substr(0, help.find("\n\n"));  // the usage lines
        std::set<std::string> helpOptions = options_in(help);
        // The command's synopsis: from ".B quorvane COMMAND" to its ".br".
        size_t at = synopsis.find(std::string(".B quorvane ") + command + "\n");
        ASSERT_NE(at, std::string::npos) << command;
        std::string lines = synopsis.substr(at, synopsis.find(".br", at) - at);
        EXPECT_EQ(options_in(lines), options_in(usage)) << command;
        helpOptions.erase("--help");
        for (const std::string& option : helpOptions) {
            bool there = described.find("\n.BI \"" + option + " ") != std::string::npos ||
                         described.find("\n.B " + option + "\n") != std::string::npos;
            EXPECT_TRUE(there) << command << ": " << option << " is not under OPTIONS";
        }
        EXPECT_NE(help.find("Exit status: the table in quorvane help."), std::string::npos)
            << command;
    }

    // One table: the codes of help's and of the man page's, and every one a command
    // gives.
    std::string overview;
    ASSERT_EQ(run_host({"help"}, env, &overview), 0);
    std::set<int> helpCodes, manCodes;
    std::string table = overview.substr(overview.find("exit status"));
    std::smatch match;
    for (std::string rest = table; std::regex_search(rest, match, std::regex(R"(\n +(\d+)  )"));
         rest = match.suffix())
        helpCodes.insert(std::stoi(match[1]));
    std::string exits = section(page, "EXIT STATUS");
    for (std::string rest = exits;
         std::regex_search(rest, match, std::regex(R"(\.TP\n\.B (\d+)\n)")); rest = match.suffix())
        manCodes.insert(std::stoi(match[1]));
    const std::set<int> given = {
        host::kExitOk,        host::kExitFailure,         host::kExitNoTablet,
        host::kExitNoAddOn,   host::kExitNoVirtualTablet, host::kExitUsage,
        host::kExitDataError, host::kExitNoInput,         host::kExitCannotCreate,
        host::kExitIoError};
    EXPECT_EQ(helpCodes, given);
    EXPECT_EQ(manCodes, given);
}

// The words a completion offers in the first options="..." after `marker`.
std::set<std::string> completion_words(const std::string& script, const std::string& marker) {
    size_t at = script.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    size_t open = script.find("options=\"", at) + 9;
    std::istringstream words(script.substr(open, script.find('"', open) - open));
    std::set<std::string> found;
    for (std::string word; words >> word;)
        found.insert(word);
    return found;
}

// Every desktop setting's row reaches what is written by hand about the settings.
TEST_F(E2eTest, EveryDesktopSettingIsInTheManPageTheDevelopersDocumentAndTheCompletion) {
    const std::string page = manual(), readme = text_of(QUORVANE_HACKING),
                      script = text_of(QUORVANE_COMPLETION);
    ASSERT_FALSE(readme.empty() || script.empty());
    std::string files = section(page, "FILES"), ctl = section(page, "CONTROL COMMANDS");
    // A command's entry there: its word alone, or with its arguments.
    auto entry = [&ctl](const std::string& word) {
        return ctl.find("\n.B " + word + "\n") != std::string::npos ||
               ctl.find("\n.BI \"" + word + " ") != std::string::npos;
    };
    std::set<std::string> commands = completion_words(script, "\n        ctl)\n"),
                          names = completion_words(script, "$prev == get");
    std::string help;
    ASSERT_EQ(run_host({"ctl", "--help"}, env, &help), 0);
    for (const DesktopSettingRow& row : desktop_setting_rows()) {
        std::string key = row.key, word = row.word;
        EXPECT_NE(files.find("\n.B " + key + "\n"), std::string::npos) << key << ": man FILES";
        EXPECT_TRUE(entry(word)) << word << ": man CONTROL COMMANDS";
        EXPECT_NE(readme.find("\n| `" + key + "` |"), std::string::npos) << key << ": HACKING.md";
        EXPECT_EQ(commands.count(word), 1u) << word << ": completion of ctl's commands";
        EXPECT_EQ(names.count(word), 1u) << word << ": completion of ctl get";
        EXPECT_NE(help.find("\n  " + word + " " + row.argument + " "), std::string::npos) << word;
    }
}

// Every help text reads on an 80-column terminal without a wrapped line.
TEST_F(E2eTest, EveryHelpFitsEightyColumns) {
    std::vector<std::vector<std::string>> asks = {{"help"}, {"ctl", "--help"}};
    for (const char* command :
         {"events", "demo", "watch", "run", "record", "replay", "list", "ctl"})
        asks.push_back({"help", command});
    for (const std::vector<std::string>& ask : asks) {
        std::string help;
        ASSERT_EQ(run_host(ask, env, &help), 0) << ask.back();
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LT(line.size(), 80u) << ask.back() << ": " << line;
    }
}

// The completion, run by bash as a shell would: what it offers after a line's words.
TEST_F(E2eTest, CompletionOffersWhatEachCtlCommandTakes) {
    struct Case {
        const char* words;  // the line so far, the word being completed last
        const char* offers;
    } cases[] = {
        {"quorvane ctl rotation ''", "0 90 180 270"},
        {"quorvane ctl rotation 1", "180"},
        {"quorvane ctl get pre", "pressure-curve"},
        {"quorvane demo --wake ''", "poll report"},
    };
    std::string script = root + "/complete.sh";
    for (const Case& c : cases) {
        test_support::write_file(script, std::string("source ") + QUORVANE_COMPLETION +
                                             "\nCOMP_WORDS=(" + c.words +
                                             ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                             "_quorvane\necho \"${COMPREPLY[*]}\"\n");
        FILE* shell = popen(("bash " + script + " 2>&1").c_str(), "r");
        ASSERT_NE(shell, nullptr);
        char line[512] = {};
        std::string offered = fgets(line, sizeof(line), shell) != nullptr ? line : "";
        pclose(shell);
        EXPECT_EQ(offered, std::string(c.offers) + "\n") << c.words;
    }
}

}  // namespace
}  // namespace e2e
