#include "program.h"

#include "quenlith/frontend/commands.h"
#include "quenlith/frontend/design.h"
#include "quenlith/frontend/file_list.h"
#include "quenlith/frontend/problems.h"
#include "quenlith/frontend/settings_model.h"
#include "quenlith/frontend/working_folder.h"
#include "quenlith/move_pass.h"
#include "quenlith/settings.h"
#include "quenlith/version.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-daemon.h>

namespace quenlith::headless {

namespace {

constexpr const char* kProgram = "quenlith-helperd";
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "Usage: quenlith-helperd [--settings-folder] [--set KEY=VALUE]... [--show] [--list] [--once]\n"
    "Moves the mp3 files that arrive in a shared folder to an mp3 folder, every 7.5 seconds while\n"
    "\"Move files\" is on, on a machine with no display. The settings are kept in qnlset.dat in the\n"
    "folder it is started in, the same file the desktop program keeps.\n"
    "\n"
    "Without an option it runs until SIGTERM or SIGINT; SIGHUP reads the settings file again. With\n"
    "\"Show alert\" on, each moved file is told on standard output; problems go to standard error.\n"
    "\n"
    "  --settings-folder  work in $XDG_CONFIG_HOME/quenlith-helper (~/.config/quenlith-helper by\n"
    "                     default), made when it is missing, instead of the folder it is started in\n"
    "  --set KEY=VALUE    change one setting and save the file, then end; KEY is shared or mp3 (a\n"
    "                     folder, ending in /), move or alert (0 off, 1 on, 2 grayed); repeatable\n"
    "  --show             print the four settings, then end\n"
    "  --list             print the names of the shared folder's current files, then end\n"
    "  --once             make one pass, then end: status 0 when everything that could move moved\n"
    "  -h, --help         print this help, then end\n"
    "  --version          print the version, then end\n";

void Line(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void Say(std::string_view text) {
    Line(stderr, std::string(kProgram) + ": " + std::string(text));
}

// Runs the work of a pass that moves files with SIGTERM and SIGINT let through, so that they end
// it after the files in hand (OnEndDuringPass) rather than waiting for its end; outside it the
// loop takes them, and SIGHUP waits for it.
void TakingTheEnd(const std::function<void()>& work);

// The dialogs of a program without a window: an alert is a line on standard output that waits
// for no one; what a window would show with its stop icon, and the log, go to standard error
// under this program's name. The pass runs on this thread, as the tick's look does; only the
// pass's part that may move files lets the ends through (a look that finds nothing to move
// touches no file, and costs no change of the signal mask).
class Console final : public frontend::Toolkit {
  public:
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    void RunBeside(std::function<void()> work, std::function<void()> done) override {
        TakingTheEnd(work);
        done();
    }
    std::filesystem::path Ask(frontend::FolderRole, const char*, const char*) override { return {}; }
    bool Tell(const std::filesystem::path& text, frontend::MessageIcon icon) override {
        if (icon == frontend::MessageIcon::None) {
            Line(stdout, text.native());
        } else {
            Say(text.native());
        }
        return true;
    }
    void OpenAddress(const char*, std::function<void()> onFailure) override { onFailure(); }
    void LogProblem(const std::string& line) override {
        const std::string_view prefix = frontend::kLogPrefix;
        std::string own = line;
        if (own.starts_with(prefix)) {
            own.replace(0, prefix.size(), std::string(kProgram) + ": ");
        }
        Toolkit::LogProblem(own);
    }
};

struct Options {
    bool settingsFolder = false;
    std::vector<std::string> sets; // KEY=VALUE, in order
    bool show = false;
    bool list = false;
    bool once = false;
    bool Acts() const { return !sets.empty() || show || list || once; }
};

int Refuse(const std::string& why) {
    Say(why + "; see quenlith-helperd --help");
    return kUsageError;
}

// The command line; an exit status when the program is to end here.
std::optional<int> ParseCommandLine(int argc, char* argv[], Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("quenlith-helperd " QUENLITH_VERSION "\n", stdout);
            return 0;
        }
        if (argument == "--settings-folder") {
            options.settingsFolder = true;
        } else if (argument == "--show") {
            options.show = true;
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--once") {
            options.once = true;
        } else if (argument == "--set") {
            if (i + 1 == argc) {
                return Refuse("--set needs KEY=VALUE");
            }
            options.sets.emplace_back(argv[++i]);
        } else if (argument.starts_with("--set=")) {
            options.sets.emplace_back(argument.substr(6));
        } else {
            return Refuse("unknown option '" + std::string(argument) + "'");
        }
    }
    return std::nullopt;
}

// Why the folder would move nothing as it is set, or "".
std::string FolderWarning(const char* role, const std::filesystem::path& folder) {
    const std::string text = "the " + std::string(role) + " folder \"" + folder.native() + "\"";
    switch (frontend::LookAtFolder(folder)) {
    case frontend::FolderOnDisk::kMissing:
        return text + " does not exist";
    case frontend::FolderOnDisk::kNotFolder:
        return text + " is not a folder";
    case frontend::FolderOnDisk::kFolder:
        break;
    }
    if (!EndsInSeparator(folder)) {
        return text + " does not end in " + kFolderSeparatorText;
    }
    return {};
}

// --set: every value judged first, then all saved together, so that a refused one leaves the
// file as it was.
int SetValues(frontend::SettingsModel& settings, const std::vector<std::string>& sets, bool otherRuns) {
    Settings values = settings.Values();
    std::vector<std::pair<const char*, std::filesystem::path Settings::*>> folders; // those set
    for (const std::string& set : sets) {
        const std::size_t equals = set.find('=');
        const std::string key = set.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : set.substr(equals + 1);
        if (equals == std::string::npos ||
            (key != "shared" && key != "mp3" && key != "move" && key != "alert")) {
            return Refuse("--set " + set + ": KEY=VALUE, where KEY is shared, mp3, move or alert");
        }
        if (key == "shared" || key == "mp3") {
            if (value.empty()) {
                return Refuse("--set " + set + ": a folder is not empty");
            }
            const auto field = key == "shared" ? &Settings::SharedFolder : &Settings::Mp3Folder;
            values.*field = value;
            folders.emplace_back(key == "shared" ? "shared" : "mp3", field);
        } else {
            if (value != "0" && value != "1" && value != "2") {
                return Refuse("--set " + set + ": " + key + " is 0 (off), 1 (on) or 2 (grayed)");
            }
            (key == "move" ? values.MoveFiles : values.ShowAlert) = static_cast<CheckState>(value[0] - '0');
        }
    }
    if (FolderTextsFault(values.SharedFolder, values.Mp3Folder) != FolderTextFault::kNone) {
        Say(std::string("--set: ") + frontend::kFolderHoldsFieldBreak);
        return kUsageError;
    }
    settings.Assign(values);
    if (!settings.Save()) {
        return 1; // told by the settings' log
    }
    for (const auto& [role, field] : folders) {
        if (const std::string warning = FolderWarning(role, values.*field); !warning.empty()) {
            Say("saved, but " + warning + ": no file moves until it does");
        }
    }
    if (otherRuns) {
        Say("a program runs in this folder: it reads the new settings on SIGHUP "
            "(systemctl --user reload quenlith-helperd)");
    }
    return 0;
}

void Show(const Settings& values) {
    Line(stdout, "shared=" + values.SharedFolder.native());
    Line(stdout, "mp3=" + values.Mp3Folder.native());
    Line(stdout, "move=" + std::to_string(values.MoveFiles));
    Line(stdout, "alert=" + std::to_string(values.ShowAlert));
}

// "current files": one name a line, in the list's order.
class PrintedNames final : public frontend::NameList {
  public:
    void ClearNames() override {}
    void AddName(const std::filesystem::path& name) override { Line(stdout, name.native()); }
};

int List(const LiveSettings& live) {
    Listing allFiles(kAllFilesPattern);
    Listing mp3Files(kMp3Pattern);
    // Here the listings start on no folder of the user's: a shared folder that cannot be read is
    // a failure, not a reason to list another.
    if (const Expected<void> followed = FollowSharedFolder(live, allFiles, mp3Files); !followed) {
        Say(Describe(followed.error()));
        return 1;
    }
    PrintedNames names;
    if (!frontend::FillCurrentFiles(live, allFiles, mp3Files, names)) {
        Say(Describe({kReadSharedFolder, live.SharedFolder(), "it could not be read to its end"}));
        return 1;
    }
    return 0;
}

std::string Status(const frontend::PanelCommands& commands) {
    if (commands.LastFailure().Failed()) {
        return "The last pass stopped: " + Describe(commands.LastFailure());
    }
    const PassTally& tally = commands.LastPass();
    std::string status =
        "The last pass moved " + std::to_string(tally.moved) + (tally.moved == 1 ? " file" : " files");
    if (tally.waiting != 0) {
        status += "; " + std::to_string(tally.waiting) + (tally.waiting == 1 ? " waits" : " wait") +
                  " for its writer";
    }
    return status;
}

void Notify(const std::string& state) {
    sd_notify(0, state.c_str());
}

void SayWhatIsUsed(const Settings& values) {
    Say("uses the shared folder \"" + values.SharedFolder.native() + "\", the mp3 folder \"" +
        values.Mp3Folder.native() + "\", move files " + std::to_string(values.MoveFiles) + ", show alert " +
        std::to_string(values.ShowAlert));
}

std::chrono::steady_clock::duration Until(std::chrono::steady_clock::time_point when) {
    return std::max(when - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

// What SIGTERM or SIGINT during a pass reaches: the pass's commands, told to begin no further
// file, and whether the program is to end once the files in hand are finished.
frontend::PanelCommands* g_passing = nullptr;
std::atomic<bool> g_ending{false};

void OnEndDuringPass(int) {
    // Lock-free stores only, as a signal handler may make.
    g_ending.store(true);
    if (g_passing != nullptr) {
        g_passing->StopPasses();
    }
}

sigset_t Signals(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    return set;
}

void TakingTheEnd(const std::function<void()>& work) {
    static const sigset_t ends = Signals({SIGTERM, SIGINT});
    ::sigprocmask(SIG_UNBLOCK, &ends, nullptr);
    work();
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
}

// The passes, every 7.5 s from the start, until SIGTERM or SIGINT, which end the program at once
// between passes and, during one, once the files in hand are finished, so that every file lies
// whole in one of the two folders. SIGHUP is taken between passes.
int Run(frontend::PanelCommands& commands, const frontend::SettingsModel& settings) {
    const sigset_t signals = Signals({SIGTERM, SIGINT, SIGHUP});
    Notify("READY=1\nSTATUS=Waiting for the first pass");
    const auto interval = std::chrono::milliseconds(frontend::kPassIntervalMs);
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(Until(next));
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const int signal = ::sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGTERM || signal == SIGINT) {
            Notify("STOPPING=1");
            return 0;
        }
        if (signal == SIGHUP) {
            Notify("RELOADING=1");
            commands.LoadSettings();
            SayWhatIsUsed(settings.Values());
            Notify("READY=1");
            continue;
        }
        if (signal < 0 && errno != EAGAIN) {
            continue; // EINTR: another signal, handled or ignored elsewhere
        }
        if (signal >= 0 || Until(next) > std::chrono::steady_clock::duration::zero()) {
            continue;
        }
        commands.PassTick();
        if (g_ending.load()) {
            Notify("STOPPING=1");
            return 0;
        }
        Notify("STATUS=" + Status(commands));
        // A pass longer than the interval is followed by the next one at once, not by a burst.
        next = std::max(next + interval, std::chrono::steady_clock::now());
    }
}

} // namespace

int RunProgram(int argc, char* argv[]) {
    Options options;
    if (const std::optional<int> status = ParseCommandLine(argc, argv, options)) {
        return *status;
    }
    if (options.settingsFolder && !frontend::EnterSettingsFolder(kProgram)) {
        return 1;
    }
    // Held from here on, so that SIGTERM, SIGINT and SIGHUP are taken by the loop between passes
    // and by OnEndDuringPass during one, never in the middle of anything else.
    const sigset_t signals = Signals({SIGTERM, SIGINT, SIGHUP});
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    struct sigaction action {};
    action.sa_handler = OnEndDuringPass;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT}) {
        ::sigaction(signal, &action, nullptr);
    }

    // One program per settings file, the desktop one included: two would both move from the
    // same folder. The options that only read or write the file need no lock.
    const bool locked = frontend::LockWorkingFolder();
    Console console;
    frontend::SettingsModel settings(kSettingsFileName,
                                     [&console](const std::string& line) { console.LogProblem(line); });
    frontend::PanelCommands commands(settings, console);
    g_passing = &commands;
    std::error_code error;
    const bool hasFile = std::filesystem::exists(kSettingsFileName, error);
    commands.LoadSettings();

    if (options.Acts()) {
        if (!options.sets.empty()) {
            if (const int status = SetValues(settings, options.sets, !locked); status != 0) {
                return status;
            }
        }
        if (options.show) {
            Show(settings.Values());
        }
        if (options.list) {
            if (const int status = List(settings); status != 0) {
                return status;
            }
        }
        if (options.once) {
            if (!locked) {
                Say("another program already runs in this folder");
                return 1;
            }
            if (settings.MoveFiles() != kChecked) {
                Say("\"Move files\" is off (--set move=1 turns it on): nothing moves");
            }
            commands.PassTick();
            return commands.LastFailure().Failed() ? 1 : 0;
        }
        return 0;
    }

    if (!locked) {
        Say("another program already runs in this folder, the desktop one or this one: it ends");
        return 1;
    }
    if (!hasFile) {
        Say("no settings file qnlset.dat here yet: set the folders with --set shared=FOLDER/ --set "
            "mp3=FOLDER/ --set move=1, then send SIGHUP");
    }
    SayWhatIsUsed(settings.Values());
    return Run(commands, settings);
}

} // namespace quenlith::headless
