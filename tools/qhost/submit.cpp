// `qhost submit`: a shot's frame range becomes a Slurm job array. Each task renders one chunk of
// frames with `qhost render` into the same folder; frames are independent, so the files are the
// same as those of one process rendering the whole range.
#include "submit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "actions.h"
#include "core/kit_temp_file.h"
#include "core/kit_text.h"
#include "render.h"
#include "render/kit_render.h"
#include "scene_input.h"

namespace qhost {
namespace {

struct SubmitOptions {
    std::string scene;
    Int32 first = 0, last = 0;
    bool has_frames = false;
    Int32 chunk = 10;
    std::string output;
    bool wait = false;
    bool dry_run = false;
    std::vector<std::string> sbatch;
    std::vector<std::string> render;         // options handed on to every task's `qhost render`
    std::vector<std::string> texture_paths;  // absolute, handed on too
    bool write_failed_frames = false;
    bool json = false;
};

// Returns 1 so that a caller can report and leave in one statement, `return Fail(...)`.
int Fail(const std::string& message) {
    std::cerr << "qhost: " << kit::OneLine(message) << "\n";
    return 1;
}

// Accepts only a whole decimal number within low..high: "12x" stops at the x, so ptr falls short
// of end, and "" or a number too big for Int32 sets ec. *out may already be overwritten when the
// answer is false ("12x" leaves 12), so use it only after true.
bool ParseCount(const std::string& text, Int32 low, Int32 high, Int32* out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && ptr == end && *out >= low && *out <= high;
}

// Whether text holds a byte that could end a line of the job script or confuse how sbatch reads
// its #SBATCH lines: a control byte, a quote or a backslash.
bool UnsafeForSbatchLine(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '\'' || c == '"' || c == '\\';
    });
}

bool Parse(const Arguments& args, SubmitOptions* o, std::string* why) {
    o->scene = args.Operands()[0];
    if (o->scene == kStandardInput) {
        *why = "submit needs a scene file, which its tasks read, not standard input";
        return false;
    }
    // Every task runs `qhost render` with these: they are checked as render checks them.
    kit::RenderOptions render;
    if (!ParseRenderOptions(args, &render, why)) return false;
    for (const Argument& a : args.all) {
        const std::string& v = a.value;
        if (a.option == "--wait") {
            o->wait = true;
        } else if (a.option == "--dry-run") {
            o->dry_run = true;
        } else if (a.option == "--preview" || a.option == "--skip-existing" ||
                   a.option == "--write-failed-frames") {
            o->render.push_back(a.option);
            o->write_failed_frames |= a.option == "--write-failed-frames";
        } else if (a.option == "--frames") {
            kit::FrameRange range;
            if (!kit::ParseFrameRange(v, &range, why)) return false;
            if (range.step != 1) {
                *why = "submit renders every frame of its range: --frames A:B, not \"" + v + "\"";
                return false;
            }
            o->first = range.first;
            o->last = range.last;
            o->has_frames = true;
        } else if (a.option == "--chunk") {
            if (!ParseCount(v, 1, kit::kMaxFrames, &o->chunk)) {
                *why = "--chunk needs a number of frames from 1 to " +
                       std::to_string(kit::kMaxFrames) + ", not \"" + v + "\"";
                return false;
            }
        } else if (a.option == "-o") {
            if (v.empty()) {
                *why = "-o needs a folder";
                return false;
            }
            o->output = v;
        } else if (a.option == "--sbatch") {
            // Each option becomes a line of the job script: no byte of it may start another.
            const bool control = std::any_of(v.begin(), v.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
            });
            if (v.empty() || control) {
                *why = "--sbatch needs one option of sbatch on one line, not " + kit::Quoted(v);
                return false;
            }
            o->sbatch.push_back(v);
        } else if (a.option == "--size" || a.option == "--threads") {
            o->render.push_back(a.option);
            o->render.push_back(v);
        } else if (a.option == "--texture-path") {
            if (v.empty()) {
                *why = "--texture-path needs a folder, not \"\"";
                return false;
            }
            // The tasks may start elsewhere: the folder as this one names it.
            const std::string folder = std::filesystem::absolute(v).lexically_normal().string();
            o->texture_paths.push_back(folder);
            o->render.push_back(a.option);
            o->render.push_back(folder);
        } else if (a.option == "--json") {
            o->json = true;
        }
    }
    if (!o->has_frames) {
        *why = "submit needs --frames A:B";
        return false;
    }
    return true;
}

// The path of a program on the PATH, or empty.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    // Takes the first match in PATH order, as a shell would. Empty entries, as in
    // "/bin::/usr/bin", are skipped instead of standing for the current folder.
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
}

// A word for sh, taken literally whatever it holds.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    // Nothing is special to sh inside single quotes except the closing quote. Each one in the word
    // therefore closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "shot" for "shots/shot.scene.json" and "shots/shot.json": the job's name and the start of its
// script's and logs' names. Bytes other than letters, digits, ".", "-" and "_" become "_", so
// that the name can stand in an #SBATCH line as it is.
std::string SceneStem(const std::filesystem::path& scene) {
    std::string name = scene.filename().string();
    name = name.ends_with(".scene.json") ? name.substr(0, name.size() - 11) : scene.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return name.empty() ? std::string("shot") : name;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    // On Linux this link names the running binary, so the tasks start the same program that
    // submitted them. With the error_code overload a failure gives an empty path instead of an
    // exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

struct Job {
    std::filesystem::path scene;   // absolute
    std::filesystem::path output;  // absolute; empty: the render settings' folders hold
    std::filesystem::path folder;  // where the script and the tasks' logs go
    std::string stem;
    // Tasks are numbered from 0 to tasks - 1, in the array line of the script as well as in
    // ReportTasks.
    Int32 tasks = 0;
};

std::filesystem::path ScriptPath(const Job& job, const SubmitOptions& o) {
    // The range is part of the name, so different ranges of one scene keep separate scripts
    // (shot_submit_1_100.sh), while submitting the same range again replaces its script.
    return job.folder /
           (job.stem + "_submit_" + std::to_string(o.first) + "_" + std::to_string(o.last) + ".sh");
}

// The log of one task: `<stem>.<job id>_<task>.log` (Slurm's %A_%a).
std::filesystem::path LogPath(const Job& job, const std::string& job_id, const std::string& task) {
    // Must spell the same name as the --output pattern in JobScript, or ReportTasks would look for
    // logs that Slurm wrote elsewhere.
    return job.folder / (job.stem + "." + job_id + "_" + task + ".log");
}

// The frames of one task.
std::pair<Int64, Int64> TaskFrames(const SubmitOptions& o, Int64 task) {
    // The same sum as the shell arithmetic in JobScript; change both together. For frames 1:25 in
    // chunks of 10, task 2 starts at 1 + 2 * 10 = 21 and its end, 30, is cut to 25. Int64 keeps
    // the end of the last chunk from overflowing before the cut.
    const Int64 first = o.first + task * o.chunk;
    return {first, std::min<Int64>(first + o.chunk - 1, o.last)};
}

std::string JobScript(const Job& job, const SubmitOptions& o,
                      const std::vector<std::filesystem::path>& plugin_folders) {
    std::ostringstream s;
    s << "#!/bin/sh\n"
      << "# Written by qhost submit: frames " << o.first << " to " << o.last << " of "
      << kit::OneLine(job.scene.string()) << ", " << o.chunk << " frames per task.\n"
      << "#SBATCH --job-name=qhost-" << job.stem << "\n"
      << "#SBATCH --array=0-" << job.tasks - 1 << "\n"
      << "#SBATCH --output=" << ShellQuote((job.folder / (job.stem + ".%A_%a.log")).string())
      << "\n";
    for (const std::string& option : o.sbatch) s << "#SBATCH " << option << "\n";
    s << "set -eu\n"
      << "first=$((" << o.first << " + SLURM_ARRAY_TASK_ID * " << o.chunk << "))\n"
      << "last=$((first + " << o.chunk - 1 << "))\n"
      << "if [ \"$last\" -gt " << o.last << " ]; then last=" << o.last << "; fi\n"
      << "exec " << ShellQuote(ExecutablePath().string());
    for (const std::filesystem::path& folder : plugin_folders)
        s << " --plugins " << ShellQuote(std::filesystem::absolute(folder).string());
    s << " render " << ShellQuote(job.scene.string()) << " --frames \"$first:$last\"";
    if (!job.output.empty()) s << " -o " << ShellQuote(job.output.string());
    for (const std::string& option : o.render) s << " " << ShellQuote(option);
    s << "\n";
    return s.str();
}

// Writes the job script under a new temporary name in its folder, then moves it into place.
bool WriteScript(const std::filesystem::path& path, const std::string& text, std::string* why) {
    // The temporary file gets its content and its mode before Commit, so the script does not
    // appear under its final name half written or without execute permission.
    kit::TemporaryFile temp(Filename(String(path.string())), ".part");
    FILE* out = temp.Stream();
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        ::fchmod(::fileno(out), 0755) != 0) {
        *why = temp.Failed() ? temp.Error() : path.string() + ": cannot be written";
        return false;
    }
    return temp.Commit(why);
}

struct ProgramResult {
    int status = -1;  // exit code, or -1 when it could not start or ended by a signal
    std::string out;  // standard output, whole
    std::string err;  // standard error, whole
};

// Runs a program with arguments (no shell). on_line sees each line of its standard output as it
// arrives.
template <typename OnLine>
ProgramResult RunProgram(const std::vector<std::string>& argv, OnLine on_line) {
    // The status stays -1 if a pipe or the fork fails. A program that cannot be executed shows up
    // as exit code 127, set by the child.
    ProgramResult result;
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC closes the child's original pipe ends at exec, while the copies that dup2 puts on
    // stdout and stderr stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    std::vector<char*> args;
    // execvp wants a null-terminated array of char*. The pointers lead into argv's own strings, so
    // argv must stay unchanged until the fork.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The child leaves by _exit if exec fails, so it does not flush output buffers inherited from
    // the parent. The parent closes its write ends right after the fork; while it held them, the
    // reads below would never see end of file.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    // Both pipes are watched together. Reading one to its end first could hang, with the child
    // blocked on the other once that pipe is full.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    std::size_t line_start = 0;
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable because data may still be in the pipe after the writer
            // has gone. The stream is closed only when read returns no more.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
        // line_start outlives each read, so a line that arrives in pieces waits for its newline:
        // "12" and then "34\n" give one call with "1234". Text after the last newline stays in
        // result.out and is not passed to on_line.
        for (std::size_t end; (end = result.out.find('\n', line_start)) != std::string::npos;
             line_start = end + 1)
            on_line(result.out.substr(line_start, end - line_start));
    }
    int status = 0;
    // Collects the child so it does not stay a zombie; a wait interrupted by a signal is simply
    // repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    // Trailing line ends go first, so "a\nb\n\n" gives "b" and not an empty line. Empty text gives
    // an empty string.
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

std::string LastLineOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A log that is missing or empty leaves the text empty, so the report still names the task,
    // just without a last line.
    text << in.rdbuf();
    return LastLine(text.str());
}

// What the scheduler knows of each task of a finished array: task number -> (state, exit code).
std::map<Int64, std::pair<std::string, std::string>> TaskStates(const std::string& job_id) {
    std::map<Int64, std::pair<std::string, std::string>> states;
    const ProgramResult shown =
        RunProgram({"scontrol", "-o", "show", "job", job_id}, [](const std::string&) {});
    // With -o scontrol prints one record per line as Key=Value words. If it fails or prints
    // nothing, the map stays empty and ReportTasks falls back on sbatch's exit code.
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const std::size_t eq = word.find('=');
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        Int32 task = 0;
        const std::string& id = fields["ArrayTaskId"];
        // Skips records that do not carry one plain task number: a missing ArrayTaskId reads as ""
        // and a range such as "3-5" does not parse whole.
        if (ParseCount(id, 0, kit::kMaxFrames, &task))
            states[task] = {fields["JobState"], fields["ExitCode"]};
    }
    return states;
}

// After the array ended: names every task that did not complete. Answers the exit code.
int ReportTasks(const Job& job, const SubmitOptions& o, const std::string& job_id,
                int sbatch_status) {
    const auto states = TaskStates(job_id);
    int failed = 0;
    for (Int64 task = 0; task < job.tasks; ++task) {
        const auto found = states.find(task);
        const bool known = found != states.end();
        if (known ? found->second.first == "COMPLETED" : sbatch_status == 0) continue;
        const auto [first, last] = TaskFrames(o, task);
        const std::string log = LogPath(job, job_id, std::to_string(task)).string();
        std::cerr << "qhost: "
                  << kit::OneLine("task " + std::to_string(task) + " (frames " +
                                  std::to_string(first) + ":" + std::to_string(last) + ") " +
                                  (known ? "ended " + found->second.first + ", exit code " +
                                               found->second.second
                                         : "did not complete") +
                                  "; " + log + ": " + LastLineOfFile(log))
                  << "\n";
        ++failed;
    }
    if (failed == 0 && sbatch_status != 0)
        return Fail("job array " + job_id + " failed (sbatch exit code " +
                    std::to_string(sbatch_status) + ")");
    if (failed > 0) return 1;
    if (!o.json)
        std::cout << "Job array " << job_id << ": all " << job.tasks << " tasks completed\n";
    return 0;
}

// What `submit --json` prints: the job's id and script (empty: a dry run, which carries the
// script's text instead) and each task's frames and log.
kit::Json JobJson(const Job& job, const SubmitOptions& o, const std::string& job_id,
                  const std::string& script_path, const std::string& script_text) {
    kit::Json tasks = kit::Json::array();
    for (Int64 task = 0; task < job.tasks; ++task) {
        const auto [first, last] = TaskFrames(o, task);
        kit::Json t = {{"task", task}, {"first", first}, {"last", last}};
        t["log"] = job_id.empty() ? kit::Json()
                                  : kit::Json(LogPath(job, job_id, std::to_string(task)).string());
        tasks.push_back(std::move(t));
    }
    kit::Json out = {{"job", job_id.empty() ? kit::Json() : kit::Json(job_id)},
                     {"script", script_path.empty() ? kit::Json() : kit::Json(script_path)}};
    if (!script_text.empty()) out["script_text"] = script_text;
    out["tasks"] = std::move(tasks);
    return out;
}

int RunSubmit(const Arguments& args) {
    const std::vector<std::filesystem::path>& plugin_folders = args.plugin_folders;
    SubmitOptions o;
    std::string error;
    if (!Parse(args, &o, &error)) return Fail(error);
    const std::string sbatch = FindOnPath("sbatch");
    if (sbatch.empty() && !o.dry_run)
        return Fail("submit needs Slurm's sbatch, which is not on the PATH");

    // A scene that would fail every task is refused here, before anything is submitted: one
    // that does not load, or whose shaders cannot prepare (a missing texture), as render says.
    {
        Session session;
        AddTextureFolders(o.texture_paths);
        BaseDocument* doc = kit::LoadScene(Filename(String(o.scene)), &error, nullptr, true);
        if (!doc) return Fail(error);
        session.Adopt(doc);
        if (!o.write_failed_frames && !ShadersPrepare(session, &error))
            return Fail(o.scene + ": " + error);
    }

    Job job;
    job.scene = std::filesystem::absolute(o.scene);
    job.stem = SceneStem(job.scene);
    if (!o.output.empty()) job.output = std::filesystem::absolute(o.output).lexically_normal();
    job.folder = job.output.empty() ? job.scene.parent_path() : job.output;
    // The logs' folder stands in an #SBATCH line, where sbatch reads it without the shell.
    if (UnsafeForSbatchLine(job.folder.string()))
        return Fail("the folder " + kit::Quoted(job.folder.string()) +
                    " of the job's logs holds a control byte, a quote or a backslash, which an "
                    "#SBATCH line cannot carry; give another with -o");
    job.tasks = static_cast<Int32>((Int64(o.last) - o.first) / o.chunk + 1);
    const std::string script = JobScript(job, o, plugin_folders);
    if (o.dry_run) {
        if (o.json)
            std::cout << JobJson(job, o, "", "", script).dump(2) << "\n";
        else
            std::cout << script;
        return 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(job.folder, ec);
    if (ec) return Fail(job.folder.string() + ": the folder cannot be made (" + ec.message() + ")");
    const std::filesystem::path script_path = ScriptPath(job, o);
    if (!WriteScript(script_path, script, &error)) return Fail(error);

    std::vector<std::string> argv = {sbatch, "--parsable"};
    if (o.wait) argv.push_back("--wait");
    argv.push_back(script_path.string());
    std::string job_id;
    const ProgramResult submitted = RunProgram(argv, [&](const std::string& line) {
        if (!job_id.empty()) return;
        // --parsable prints "id" or "id;cluster".
        job_id = line.substr(0, line.find(';'));
        if (o.json) return;
        std::cout << "Submitted job array " << job_id << ": " << job.tasks << " tasks of up to "
                  << o.chunk << " frames over " << o.first << ":" << o.last << "; script "
                  << kit::OneLine(script_path.string()) << ", logs "
                  << kit::OneLine(LogPath(job, job_id, "TASK").string()) << std::endl;
    });
    if (job_id.empty()) {
        const std::string why = LastLine(submitted.err);
        return Fail("sbatch did not take the job" + (why.empty() ? std::string() : ": " + why));
    }
    if (o.json) std::cout << JobJson(job, o, job_id, script_path.string(), "").dump(2) << "\n";
    if (!o.wait) return submitted.status == 0 ? 0 : Fail("sbatch: " + LastLine(submitted.err));
    return ReportTasks(job, o, job_id, submitted.status);
}

// A dry run's standard output is the job script, --json's the job: the console goes to standard
// error.
bool DryRun(const Arguments& args) { return args.Has("--dry-run") || args.Has("--json"); }

// Runs the same parsing as RunSubmit and throws the options away, so usage errors can be found
// without starting the command.
bool CheckSubmit(const Arguments& args, std::string* why) {
    SubmitOptions o;
    return Parse(args, &o, why);
}

}  // namespace

const Command& SubmitCommand() {
    static const Command command{
        "submit",
        "SCENE",
        1,
        1,
        "Sends a scene file's frames to a Slurm cluster as a job array, one task per\n"
        "chunk of frames, each running qhost render into the output folder; prints the\n"
        "job id. Refuses a scene that does not load or whose shaders cannot prepare\n"
        "(a missing texture), and render options that render would refuse. Every\n"
        "value in the job script is quoted so that it runs only qhost render.",
        {{"--frames", "A:B", "the frames (needed); may be negative"},
         {"--chunk", "N", "frames per task (default 10)"},
         {"-o", "DIR", "the folder of every file, the job script and the tasks' logs"},
         {"--wait", "", "waits for the array and fails naming each failed task"},
         {"--dry-run", "", "prints the job script and submits nothing"},
         {"--sbatch", "ARG", "adds an option of sbatch to the job script (repeatable)"},
         {"--size", "WxH", "handed on to qhost render"},
         {"--threads", "N", "handed on to qhost render"},
         {"--preview", "", "handed on to qhost render"},
         {"--skip-existing", "",
          "handed on to qhost render: a resubmitted job renders only\n"
          "the frames without a matching record"},
         {"--write-failed-frames", "",
          "handed on to qhost render; the scene's shaders are then not\n"
          "checked first"},
         {"--texture-path", "DIR",
          "adds a texture folder, for the check here and handed on to every task (repeatable)"},
         {"--json", "",
          "prints the job's id, script and tasks (frames and log) as JSON; with --dry-run "
          "the script's text in place of its path"}},
        RunSubmit,
        DryRun,
        CheckSubmit};
    return command;
}

}  // namespace qhost
