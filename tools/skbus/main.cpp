// skbus - watch and disturb the simulated 1553 card that another process runs.
//
//   skbus VERB [options]       skbus --help lists the verbs, skbus VERB --help explains one
//
// Exit status: 0 success, 1 failure, 2 wrong usage.
#include "verbs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace skbus;

const OptionSpec kCard {"--card", nullptr, true};

struct Verb {
    const char *name;
    const char *synopsis;       // the arguments after "skbus NAME"
    const char *summary;        // one line for the list of verbs
    const char *help;           // what the verb does and its options
    std::vector<OptionSpec> options;
    int (*run)(const Arguments &);
};

const Verb kVerbs[] = {
    {"watch", "[--card NAME] [--channel N] [--rt N] [--sa N] [--errors] [-v]",
     "show every attempt on the bus, one line each",
     "Prints one line per attempt as it goes on the bus: time (s, monotonic clock), bus,\n"
     "channel, command word in hex and as RT-T/R-SA-WC, status word, data words, response\n"
     "time (us) and the errors. Waits for the card to start, and ends when its process ends\n"
     "or on Ctrl-C.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n"
     "  --channel N    only attempts of channel (logical device) N\n"
     "  --rt N         only attempts whose command word addresses RT N\n"
     "  --sa N         only attempts to or from subaddress N\n"
     "  --errors       only attempts with errors\n"
     "  -v, --verbose  the data words too, eight to a line\n",
     {kCard, {"--channel", nullptr, true}, {"--rt", nullptr, true}, {"--sa", nullptr, true},
      {"--errors", nullptr, false}, {"--verbose", "-v", false}},
     runWatch},
    {"stat", "[--card NAME] [--seconds S]",
     "count transfers, errors, retries, words and bus load",
     "Counts the attempts on the bus for S seconds (default: until Ctrl-C or the end of\n"
     "the card's process), then prints per channel, RT and subaddress: transfers, retries,\n"
     "data words, bus load in % of the measuring time and the errors by kind, a total per\n"
     "channel, and how many attempts the reader missed.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n"
     "  --seconds S    measure for S seconds (1-86400)\n",
     {kCard, {"--seconds", nullptr, true}},
     runStat},
    {"set", "[--card NAME] KEY=VALUE...",
     "change the fault and RT settings of the running card",
     "Changes the settings of the running card with the keys and grammar of SKARNEL_SIM\n"
     "(docs/simulated-bus.md), e.g. silentA=3 or status=1:0x0008; several settings apply\n"
     "together or, when one is wrong, none does. Keys that only make sense when the card\n"
     "starts (card, channels, record) are refused.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n",
     {kCard},
     runSet},
    {"clear", "[--card NAME]",
     "put the fault and RT settings back to those the card started with",
     "Puts the RT and fault settings of every channel of the running card back to what its\n"
     "SKARNEL_SIM gave when it started. Channels stay initialised and running.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n",
     {kCard},
     runClear},
};

void printVerbHelp(const Verb &verb)
{
    std::printf("usage: skbus %s %s\n\n%s", verb.name, verb.synopsis, verb.help);
}

void printUsage(std::FILE *out)
{
    std::fprintf(out, "usage: skbus VERB [options]\n\nVerbs:\n");
    for (const Verb &verb : kVerbs)
        std::fprintf(out, "  %-7s %s\n", verb.name, verb.summary);
    std::fprintf(out, "\n'skbus VERB --help' explains a verb. Exit status: 0 success, 1 failure, "
                      "2 wrong usage.\n");
}

bool isHelp(const std::string &word)
{
    return word == "--help" || word == "-h";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (isHelp(name) || name == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    for (const Verb &verb : kVerbs) {
        if (name != verb.name)
            continue;
        const std::vector<std::string> words(argv + 2, argv + argc);
        for (const std::string &word : words) {
            if (isHelp(word)) {
                printVerbHelp(verb);
                return kExitOk;
            }
        }
        Arguments arguments;
        std::string error;
        if (!arguments.parse(words, verb.options, error)) {
            complain(std::string(verb.name) + ": " + error + " (see skbus " + verb.name
                     + " --help)");
            return kExitUsage;
        }
        catchStopSignals();
        return verb.run(arguments);
    }
    complain("unknown verb \"" + name + "\" (see skbus --help)");
    return kExitUsage;
}
