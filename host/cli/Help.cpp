/*
 * Holds the command line's help as text and writes it to a stream the caller gives. The general
 * text is one constant; the text for a single command comes from a map that is built on first use,
 * by joining literals with option blocks that several commands share. One piece is computed rather
 * than typed: the names of the desktop settings are read from their table, joined into a phrase
 * and wrapped to fit the option column. Nothing here parses options or sets an exit status, so the
 * wording has to be kept in step by hand with the code that does. Apart from the map, which is not
 * changed once built, no state is kept.
 */
#include "Help.h"

#include <map>
#include <vector>

#include "DesktopSettings.h"

namespace host {

namespace {

// One literal: the compiler joins the adjacent strings, so a comma between two of them would break
// the definition. The exit numbers are typed here and not taken from the constants in
// base/ExitCodes.h, so a changed or added status needs its row edited too. The per-command texts
// point to this table instead of repeating it, which leaves this as the one place in these texts
// that explains the statuses in full.
const char kOverview[] =
    "usage: quorvane COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  events   load the tablet add-on and print its pointer messages as JSON lines\n"
    "  demo     the same over a simulated tablet drawing a scripted stroke\n"
    "  watch    show the pen live on a terminal, or a readable line a message\n"
    "  run      drive a virtual pen tablet on the desktop (uinput) until stopped\n"
    "  record   run the tablet as events does and record everything it sends\n"
    "  replay   play a recording back through a simulated tablet into the add-on\n"
    "  list     show the serial ports and USB devices the driver can reach\n"
    "  ctl      send a control message to the running host\n"
    "  help     show this text, or one command's: quorvane help COMMAND\n"
    "\n"
    "An option's value follows it (--count 5) or an equals sign (--count=5).\n"
    "quorvane --version prints the version.\n"
    "QUORVANE_CONTROL_SOCKET names the control channel's socket.\n"
    "\n"
    "exit status, for every command:\n"
    "   0  done as asked: stopped by a signal or a limit, the demo or replay played\n"
    "      through; ctl: the device took the request\n"
    "   1  the host failed on its own (a private directory, a simulated device), or\n"
    "      the run was ended before a clean stop; ctl: the device refused the\n"
    "      request, or no host could be reached\n"
    "   2  no tablet was found; ctl port or usb: none on the new port\n"
    "   3  the add-on cannot be loaded\n"
    "   4  run: /dev/uinput is missing or not writable\n"
    "  64  a bad command line\n"
    "  65  a recording or --sim-usb script refused for what it holds\n"
    "  66  a recording or --sim-usb script that cannot be read\n"
    "  73  an output that cannot be made (a recording, --events, --svg, a closed\n"
    "      standard output)\n"
    "  74  an output that did not take everything (a full disk, standard output)\n";

// Shared whole by events, watch, demo, record and replay. The text for run takes only the part
// from "  --seconds" on, because its usage has no --count. Keep --count first and the two spaces
// before --seconds: an option put ahead of --seconds would drop out of run's help, and if that
// string were not found, substr would throw std::out_of_range while the map is being built,
// whichever command was asked for.
const char kRunOptions[] =
    "  --count N       stop after N messages (a whole number, 0 to 1000000000000)\n"
    "  --seconds S     stop S seconds after the device started (0 to 1000000000)\n"
    "  --verbose       copy the add-on's log lines to standard error\n"
    "  --addon PATH    load the add-on from PATH (default: beside the program, or in\n"
    "                  ../lib/quorvane)\n";

// The leading newline makes the blank line between the options and this pointer, which works
// because the piece before it ends in a newline of its own. It goes last in a text; the one for
// help does without it.
const char kExitPointer[] = "\nExit status: the table in quorvane help.\n";

// Used by events, watch, run and record, which can be told which port to take for one run. The
// demo is left out on purpose: its --usb picks a simulated tablet and is described in its own
// text, so this block would say the wrong thing there.
const char kPortOptions[] =
    "  --port PATH     this run's port in place of the settings file's: /dev/ttyS0,\n"
    "                  a USB-serial adapter's /dev/ttyUSB0, ...; the file's other\n"
    "                  settings still apply, and its port is never opened\n"
    "  --usb           the same for the USB tablet (the port \"usb\")\n";

// The desktop's settings by their Tablet_Settings keys: "area, rotation and ...".
std::string desktop_setting_names() {
    // The names come from the table itself, so a setting added to it appears in the help with no
    // edit here.
    const std::vector<DesktopSettingRow>& rows = desktop_setting_rows();
    // The separator goes before each key, chosen by position: none before the first, " and "
    // before the last, a comma otherwise. Three keys a, b, c give "a, b and c"; two give "a and
    // b". The test for the first comes before the test for the last, so a single key stands alone
    // without a stray "and". An empty table gives an empty string.
    std::string names;
    for (size_t i = 0; i < rows.size(); i++)
        names += std::string(i == 0 ? "" : i + 1 == rows.size() ? " and " : ", ") + rows[i].key;
    return names;
}

// Text in lines of fewer than 80 columns, each indented so far.
std::string wrapped(const std::string& text, size_t indent) {
    // The variable out collects finished lines and line is the one being filled. A line no longer
    // than indent holds no word yet; both tests below rely on that. Lengths are counted in bytes,
    // which equal columns only for plain ASCII text.
    std::string out, line(indent, ' ');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        // The last word has no space after it. Ending it at the text's size also ends the loop,
        // since start then becomes size + 1. Left at npos, end + 1 would wrap to 0 and the loop
        // would begin again from the first word without end.
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        // The 1 is the space that would join the word to the line. With 70 columns filled, a word
        // of 8 makes 79 and stays, while a word of 9 makes 80 and moves down. The first condition
        // keeps an overlong word from leaving a blank line before it: such a word gets a line to
        // itself and runs past the limit, because words are never split.
        if (line.size() > indent && line.size() + 1 + word.size() >= 80) {
            out += line + "\n";
            line = std::string(indent, ' ');
        }
        // The parentheses are needed: + binds tighter than ?:, so without them a word that needs a
        // space before it would be lost and only the space added.
        line += (line.size() > indent ? " " : "") + word;
        // Steps over the one space that ended the word. Two spaces in a row therefore yield an
        // empty word, which adds just a space inside a line and nothing at its start.
        start = end + 1;
    }
    // The loop moves a line to out only when the next word does not fit, so the last one is still
    // pending here. Empty text gives one line of indent spaces. The closing newline is what lets
    // callers append the next block directly.
    return out + line + "\n";
}

// Keyed by the command's name exactly as typed. In each entry the first operand of + or its
// neighbour has to be a std::string, since two literals cannot be added; that is why some pieces
// are wrapped in std::string.
const std::map<std::string, std::string>& texts() {
    // Built once, at the first call, and kept until the program ends, so references and iterators
    // into it stay good between calls. The first lookup builds the texts of all the entries,
    // including the settings phrase, even when the name turns out to be unknown.
    static const std::map<std::string, std::string> kTexts = {
        {"events",
         std::string("usage: quorvane events [--port PATH | --usb] [--count N] [--seconds S]\n"
                     "                       [--wait] [--verbose] [--addon PATH] [--sim-usb FILE]\n"
                     "                       [--apply-desktop-settings]\n"
                     "\n"
                     "Loads the tablet add-on, starts its device on the port that\n"
                     "Tablet_Settings names and prints every pointer message as one JSON\n"
                     "object per line, \"what\" first, until SIGINT or SIGTERM, N messages\n"
                     "or S seconds. While it runs, quorvane ctl talks to the device. A\n"
                     "tablet pulled out is taken again when its node comes back.\n"
                     "\n") +
             kPortOptions + kRunOptions +
             "  --wait          with no tablet on the port, wait for one\n"
             "  --sim-usb FILE  plug in a simulated USB tablet playing the script in FILE\n"
             "                  (needs QUORVANE_DEV_ROOT; with port = usb the add-on\n"
             "                  finds it; a first line \"model PenPartner\" makes it the\n"
             "                  first USB tablet)\n"
             "  --apply-desktop-settings  print the messages as run gives them to the\n"
             "                  desktop, with Tablet_Settings' desktop settings applied\n" +
             wrapped("(" + desktop_setting_names() + "; ctl changes them while it runs)", 18) +
             std::string(kExitPointer)},
        {"watch",
         std::string("usage: quorvane watch [--port PATH | --usb] [--plain] [--count N]\n"
                     "                      [--seconds S] [--verbose] [--addon PATH]\n"
                     "                      [--sim-usb FILE]\n"
                     "\n"
                     "Runs the device as events does and shows the pen as a person reads it.\n"
                     "On a terminal: the tablet found at the top, and below it, redrawn in\n"
                     "place, the tool, the position (tablet units and 0..1), the pressure as a\n"
                     "bar with the threshold marked, the tilt, the buttons, the wheel and the\n"
                     "messages a second, never wider than the terminal. Not on a terminal,\n"
                     "on one of TERM=dumb, or with --plain, one line a message. Ends on\n"
                     "SIGINT or SIGTERM and leaves the terminal as it was.\n"
                     "\n"
                     "  --plain         a line a message even on a terminal\n") +
             kPortOptions + kRunOptions +
             "  --sim-usb FILE  plug in a simulated USB tablet playing the script in FILE\n"
             "                  (needs QUORVANE_DEV_ROOT; with port = usb the add-on\n"
             "                  finds it)\n" +
             std::string(kExitPointer)},
        {"demo",
         std::string(
             "usage: quorvane demo [--usb [--model NAME]] [--svg FILE] [--record FILE]\n"
             "                     [--wake MODE] [--count N] [--seconds S] [--verbose]\n"
             "                     [--addon PATH]\n"
             "\n"
             "Runs the add-on over a simulated Graphire on a pty that draws a\n"
             "scripted stroke, with nothing to set up, and prints the messages as\n"
             "events does; it ends once the stroke is drawn, or at a limit of\n"
             "--count or --seconds that comes first.\n"
             "\n"
             "  --usb           a simulated USB tablet instead, with a puck turning its\n"
             "                  wheel\n"
             "  --model NAME    that tablet's model: PenTablet (the default), or\n"
             "                  PenPartner, the first USB tablet (7-byte reports, no puck)\n"
             "  --svg FILE      draw the strokes into FILE\n"
             "  --record FILE   record what the simulated tablet sends, as record does;\n"
             "                  - puts the recording alone on standard output\n"
             "  --wake MODE     poll (the default) or report: the setting wake for the\n"
             "                  demo's add-on, which reads no settings file of yours\n") +
             kRunOptions + kExitPointer},
        {"run",
         std::string("usage: quorvane run [--port PATH | --usb] [--seconds S] [--verbose]\n"
                     "                    [--addon PATH] [--sim-usb FILE]\n"
                     "\n"
                     "The input server for a Linux desktop: loads the add-on as events does\n"
                     "and turns every pointer message into the events of a virtual pen\n"
                     "tablet made through /dev/uinput, until SIGINT, SIGTERM or S seconds.\n"
                     "It prints nothing while it works; quorvane ctl talks to the device.\n"
                     "With no tablet it waits for one, and it takes the tablet again when\n"
                     "its node comes back after a loss, into the same virtual tablet.\n"
                     "The add-on is woken by the tablet's reports (wake = report) unless the\n"
                     "settings file says wake = poll.\n"
                     "\n") +
             kPortOptions +
             std::string(kRunOptions).substr(std::string(kRunOptions).find("  --seconds")) +
             "  --sim-usb FILE  plug in a simulated USB tablet playing the script in "
             "FILE\n" +
             std::string(kExitPointer)},
        {"record",
         std::string("usage: quorvane record FILE [--port PATH | --usb] [--events FILE] [--wait]\n"
                     "                       [--seconds S] [--count N] [--verbose] [--addon PATH]\n"
                     "\n"
                     "Runs the tablet as events does, printing its messages, and writes to\n"
                     "FILE everything the tablet sent, timed from the start: for a serial\n"
                     "tablet each command written, each line it answered and the raw packet\n"
                     "bytes; for a USB tablet its descriptors, strings, the control requests\n"
                     "it answered and each interrupt report. The file is text, flushed as it\n"
                     "goes, and complete once the recording stops (SIGINT, SIGTERM, --count\n"
                     "or --seconds). Until then it is written beside FILE under a temporary\n"
                     "name. FILE - writes the recording to standard output as it goes; the\n"
                     "messages then go only to --events. man quorvane-recording describes\n"
                     "the format.\n"
                     "\n"
                     "  --events FILE   write the pointer messages into FILE as well\n"
                     "  --wait          with no node for the port yet, wait for it\n") +
             kPortOptions + kRunOptions + kExitPointer},
        {"replay",
         std::string("usage: quorvane replay FILE [--speed F] [--count N] [--seconds S]\n"
                     "                       [--settings FILE | --user-settings] [--to-desktop]\n"
                     "                       [--svg FILE] [--verbose] [--addon PATH]\n"
                     "\n"
                     "Plays a recording back through a simulated tablet (a pty that answers\n"
                     "detection as recorded, or a USB device with the recorded descriptors\n"
                     "and reports) into the add-on and prints the messages as events does.\n"
                     "The add-on plays under the settings the recording names (wake, snooze,\n"
                     "threshold, buttons), or under yours when it names none; a line says\n"
                     "which. A recording that is cut short, corrupt or of a newer format is\n"
                     "refused whole, with the line and what is wrong, and nothing is played.\n"
                     "\n"
                     "  --speed F       play F times as fast (0.5: half as fast; 0.000001 to\n"
                     "                  1000000); at 1 at the recorded pace, otherwise one\n"
                     "                  report a pass at most, and never slower than at 1\n"
                     "  --settings FILE play under the settings in FILE (a Tablet_Settings)\n"
                     "  --user-settings play under your Tablet_Settings\n"
                     "  --to-desktop    also drive a virtual tablet on /dev/uinput, as run does\n"
                     "                  (exit 4 when it cannot be made)\n"
                     "  --svg FILE      draw the strokes into FILE\n") +
             kRunOptions + kExitPointer},
        {"list",
         "usage: quorvane list [--probe] [--json]\n"
         "\n"
         "Shows the serial ports present (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the\n"
         "OS's /dev/ports/*) and whether you can open them, and the USB devices under\n"
         "/dev/bus/usb: vendor:product, product name, hub or not, and whether it is a\n"
         "tablet this driver takes. Nothing is written to any device.\n"
         "\n"
         "  --probe         also run detection on every serial port that opens, and on\n"
         "                  the USB tablet the driver would take, and show the model\n"
         "                  and range found (this writes to the devices; USB, up to 2 s)\n"
         "  --json          the same as one JSON object (quorvane(1) names its fields)\n" +
             std::string(kExitPointer)},
        {"help",
         "usage: quorvane help [COMMAND]\n"
         "\n"
         "Shows what the commands are, or what one command does and takes.\n"},
    };
    return kTexts;
}

}  // namespace

// Needs only the constant, so it works without building the map.
void print_usage(std::ostream& out) {
    out << kOverview;
}

// Returns false for a name without an entry and writes nothing then, which leaves the message and
// the exit status to the caller. The match is exact: "Events" or an empty name is not found.
bool print_command_help(const std::string& command, std::ostream& out) {
    auto it = texts().find(command);
    // Comparing with the end of a second texts() call is valid only because both calls return the
    // same map; if texts() returned a copy, the iterator would belong to another container.
    if (it == texts().end())
        return false;
    out << it->second;
    return true;
}

}  // namespace host
