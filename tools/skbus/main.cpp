// SPDX-License-Identifier: Apache-2.0
// skbus - watch and disturb the simulated 1553 card that another process runs.
//
//   skbus VERB [options]       skbus --help lists the verbs, skbus VERB --help explains one
//   skbus --version
//
// Exit status: 0 success, 1 failure, 2 wrong usage.
#include "verbs.h"

#include "cardname.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace skbus;

// Picks the verb named by the first argument from a table and runs it. Help, option checks and
// dispatch all work from the same row of kVerbs. main answers requests for help first, then parses
// the words against the row's options, checks the card's name, installs the stop handlers and
// calls the verb, whose result becomes the exit status.
const Option kCard {"--card", nullptr, true};
const Option kWait {"--wait", nullptr, true};
const Option kSeconds {"--seconds", nullptr, true};
// A format, of RunBounds::kDefaultWaitSeconds.
const char kWaitHelp[] =
    "  --wait S       wait at most S seconds for the card to start (0-86400; 0: not at\n"
    "                 all); without it, until Ctrl-C at a terminal and %ld s when standard\n"
    "                 input is none (a script, CI), then fail\n";

// Rows of kVerbs fill this by position, so the order of the fields matters. showsAttempts adds
// both options and help, but waitsForCard adds help only: a row that sets it must also list kWait
// among its options.
struct Verb {
    // Compared exactly with the first argument. printUsage pads it to seven columns, so a longer
    // name would push its summary out of line.
    const char *name;
    const char *synopsis;       // the arguments after "skbus NAME"
    const char *summary;        // one line for the list of verbs
    const char *help;           // what the verb does and its options
    std::vector<Option> options;
    // Called after parsing and the check of the card's name; what it returns is the exit status.
    int (*run)(const Arguments &);
    bool showsAttempts = false; // takes the options of kAttemptOptions too
    bool waitsForCard = false;  // takes --wait, explained by kWaitHelp
    void (*printMoreHelp)() = nullptr; // what the help says after the options
};

// The options of the verbs that print attempt lines: which attempts, and how much of each.
const std::vector<Option> kAttemptOptions = {
    {"--channel", nullptr, true}, {"--rt", nullptr, true}, {"--sa", nullptr, true},
    {"--errors", nullptr, false}, {"--verbose", "-v", false}};
// Nothing ties this text to kAttemptOptions, so an option added there has to be described here by
// hand.
const char kAttemptOptionsHelp[] =
    "  --channel N    only attempts of channel (logical device) N\n"
    "  --rt N         only attempts whose command word addresses RT N\n"
    "  --sa N         only attempts to or from subaddress N\n"
    "  --errors       only attempts with errors\n"
    "  -v, --verbose  the data words too, eight to a line\n";

// main searches this from the top and printUsage lists it in this order. Trailing fields that a
// row omits stay false or null: clear stops after its function, while set spells out two false
// values to reach printMoreHelp. read has no --card, so checkCard lets it through.
const Verb kVerbs[] = {
    {"watch", "[--card NAME] [--wait S] [--channel N] [--rt N] [--sa N] [--errors] [-v]",
     "show every attempt on the bus, one line each",
     "Prints one line per attempt as it goes on the bus: time (s, monotonic clock), bus,\n"
     "channel, command word in hex and as RT-T/R-SA-WC, status word, data words, response\n"
     "time (us) and the errors. Waits for the card to start, and ends when its process ends\n"
     "or on Ctrl-C.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n",
     {kCard, kWait},
     runWatch,
     true,
     true},
    {"stat", "[--card NAME] [--wait S] [--seconds S]",
     "count transfers, errors, retries, words and bus load",
     "Counts the attempts on the bus for S seconds (default: until Ctrl-C or the end of\n"
     "the card's process), then prints per channel, RT and subaddress: transfers, retries,\n"
     "data words, bus load in % of the measuring time and the errors by kind, a total per\n"
     "channel, and how many attempts the reader missed.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n"
     "  --seconds S    end after S seconds (1-86400), the wait for the card included\n",
     {kCard, kWait, kSeconds},
     runStat,
     false,
     true},
    {"record", "FILE.ch10 [--card NAME] [--wait S] [--seconds S] [--force]",
     "record the bus to an IRIG 106 Chapter 10 file",
     "Records every attempt on the bus to FILE.ch10 in IRIG 106 Chapter 10: the TMATS setup\n"
     "record (one 1553 channel per channel of the card), a time packet every second and\n"
     "MIL-STD-1553 format 1 packets of at most 100 ms each. Waits for the card to start;\n"
     "ends after S seconds, on Ctrl-C or when the card's process ends, leaving a complete\n"
     "file. 'skbus read' shows what it holds.\n"
     "\n"
     "FILE.ch10 may be a new file, an earlier recording, which it replaces, a FIFO that\n"
     "another process reads, or a character device; never a symbolic link. A disk that\n"
     "fills up ends the recording with every packet before it whole in the file.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n"
     "  --seconds S    end after S seconds (1-86400), the wait for the card included\n"
     "  --force        replace FILE.ch10 also when it is not a recording\n",
     {kCard, kWait, kSeconds, {"--force", nullptr, false}},
     runRecord,
     false,
     true},
    {"read", "FILE.ch10 [--status-mask MASK] [--channel N] [--rt N] [--sa N] [--errors] [-v]",
     "show a Chapter 10 recording with the lines of watch",
     "Prints the 1553 messages of a Chapter 10 recording, one line each as 'skbus watch'\n"
     "shows them: time (s, the recording's relative time counter, which skbus record takes\n"
     "from the monotonic clock), bus, channel, command, status, data words, response time\n"
     "and errors. A retry shows as the next attempt of the same command. Refuses a file that\n"
     "is not Chapter 10 or is cut short, naming the offset.\n"
     "\n"
     "The file holds each RT's status word but not the status mask the card judged it by:\n"
     "'status-set' marks the bits of the card's default mask (0x010D) unless --status-mask\n"
     "gives the one the card used (its statusmask setting).\n"
     "\n"
     "  --status-mask MASK\n"
     "                 the status bits that count as 'status-set' (0x0000-0xFFFF)\n",
     {{"--status-mask", nullptr, true}},
     runRead,
     true},
    {"set", "[--card NAME] KEY=VALUE...",
     "change the fault and RT settings of the running card",
     "Changes the settings of the running card with the keys and grammar of SKARNEL_SIM\n"
     "(docs/simulated-bus.md), e.g. silentA=3 or status=1:0x0008; several settings apply\n"
     "together or, when one is wrong, none does.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n",
     {kCard},
     runSet,
     false,
     false,
     printSettingKeys},
    {"clear", "[--card NAME]",
     "put the fault and RT settings back to those the card started with",
     "Puts the RT and fault settings of every channel of the running card back to what its\n"
     "SKARNEL_SIM gave when it started. Channels stay initialised and running.\n"
     "\n"
     "  --card NAME    the card of SKARNEL_SIM=card=NAME (default: the default card)\n",
     {kCard},
     runClear},
};

// A row's own help ends with its options, so the shared option texts can follow it directly as one
// block.
void printVerbHelp(const Verb &verb)
{
    // verb.help is printed through %s, so the "%" in the help of stat needs no doubling. kWaitHelp
    // is itself a format, and its %ld must match the long passed to it.
    std::printf("usage: skbus %s %s\n\n%s", verb.name, verb.synopsis, verb.help);
    if (verb.waitsForCard)
        std::printf(kWaitHelp, RunBounds::kDefaultWaitSeconds);
    if (verb.showsAttempts)
        std::printf("%s", kAttemptOptionsHelp);
    if (verb.printMoreHelp)
        verb.printMoreHelp();
}

// main passes stdout when help was asked for and stderr when the verb is missing, so that an error
// does not mix with a script's data.
void printUsage(std::FILE *out)
{
    std::fprintf(out, "usage: skbus VERB [options]\n\nVerbs:\n");
    for (const Verb &verb : kVerbs)
        std::fprintf(out, "  %-7s %s\n", verb.name, verb.summary);
    std::fprintf(out, "\n'skbus VERB --help' explains a verb, 'skbus --version' says which skbus\n"
                      "this is. Exit status: 0 success, 1 failure, 2 wrong usage.\n");
}

// Matches whole words only: behind a verb, "--help=x" goes on to the parser and is refused as an
// unknown option.
bool isHelp(const std::string &word)
{
    return word == "--help" || word == "-h";
}

// Every verb that reaches a card takes --card; a name that no card can have is refused before
// anything waits for it.
bool checkCard(const Verb &verb, const Arguments &arguments)
{
    // An absent --card passes, leaving the choice of the default card to the verb; an empty
    // "--card=" counts as given and is judged by isCardName.
    if (!arguments.has(kCard.name) || sksim::isCardName(arguments.value(kCard.name)))
        return true;
    complain(std::string(verb.name) + ": " + sksim::cardNameError(arguments.value(kCard.name)));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before `name` is built, as there is no argument to read at argv[1] otherwise.
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (isHelp(name) || name == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    if (name == "--version") {
        std::printf("skbus %s\n", PROJECT_VERSION);
        return kExitOk;
    }
    // Once a name matches, each path through the body returns, so reaching the end of the loop
    // means that no row has it.
    for (const Verb &verb : kVerbs) {
        if (name != verb.name)
            continue;
        // With nothing behind the verb both pointers are equal and the vector is empty.
        const std::vector<std::string> words(argv + 2, argv + argc);
        // Help wins over errors elsewhere on the line: "skbus record --bad --help" explains
        // record. It also wins where the word would be a value, as in "--card -h".
        for (const std::string &word : words) {
            if (isHelp(word)) {
                printVerbHelp(verb);
                return kExitOk;
            }
        }
        Arguments arguments;
        std::string error;
        // A copy, because the row is const and the shared options are appended. It need not
        // outlive parse, since Arguments keeps strings and no pointers to an Option.
        std::vector<Option> options = verb.options;
        if (verb.showsAttempts)
            options.insert(options.end(), kAttemptOptions.begin(), kAttemptOptions.end());
        // For "skbus stat --rt 5" this prints "skbus: stat: unknown option --rt (see skbus stat
        // --help)", as stat does not take the attempt options.
        if (!arguments.parse(words, options, error)) {
            complain(std::string(verb.name) + ": " + error + " (see skbus " + verb.name
                     + " --help)");
            return kExitUsage;
        }
        if (!checkCard(verb, arguments))
            return kExitUsage;
        // Until here Ctrl-C simply ends the process. From here on it only sets the flag, so a verb
        // that runs for long has to poll stopRequested() itself.
        catchStopSignals();
        return verb.run(arguments);
    }
    complain("unknown verb \"" + name + "\" (see skbus --help)");
    return kExitUsage;
}
