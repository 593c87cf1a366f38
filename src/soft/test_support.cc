/*
 * Supplies the installer tests with files, archives and a local HTTP server. Archives and the
 * server come from python3 scripts held here as string constants and passed with -c; archive
 * building waits for the script to end, while LocalServer keeps its child running until it is
 * destroyed. The file helpers turn failures into values a test can compare, except WriteFile,
 * which aborts when it cannot create the file.
 */
#include "soft/test_support.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "soft/process.h"
#include "soft/tree.h"
#include "util/command_exists.h"
#include "util/fs.h"
#include "util/path.h"

// Passed to posix_spawn, so the server inherits the environment of the test.
extern char** environ;

namespace talvex::soft::testing {

void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  if (util::MakeDirs(util::Dir(path))) std::abort();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  // fopen creates files without executable bits and subject to the umask; chmod sets the exact
  // mode, also on a file that existed before.
  chmod(path.c_str(), mode);
}

// Any read failure gives "<missing>", so a comparison with the expected text fails with a readable
// message.
std::string ReadFile(const std::string& path) {
  Result<std::string> data = util::ReadFile(path);
  return data ? *data : std::string("<missing>");
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting lets tests compare the whole list as one string, such as "a
  // b".
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

bool HasPython() { return util::CommandExists("python3"); }

// With -c python3 sets argv[0] to "-c", so arg1 arrives as argv[1]. Empty arguments are left out,
// not passed as empty: with arg1 empty, arg2 would move up to argv[1].
bool RunPython(const std::string& script, const std::string& arg1, const std::string& arg2) {
  Result<std::string> python = util::LookPath("python3");
  if (!python) return false;
  std::vector<std::string> args = {"-c", script};
  if (!arg1.empty()) args.push_back(arg1);
  if (!arg2.empty()) args.push_back(arg2);
  return RunProgram(*python, args).ok();
}

namespace {

// For zip, the upper 16 bits of external_attr carry the Unix file type and mode, and create_system
// 3 marks them as Unix; types other than dir and symlink become regular files there. For tar, the
// archive is built in memory and then compressed by the name's ending; an ending that is not known
// gives a plain tar. A failing zstd raises an exception, so MakeArchive returns false.
constexpr const char* kMakeArchive = R"PY(
import io, json, subprocess, sys, tarfile, time, zipfile
out, entries = sys.argv[1], json.loads(sys.argv[2])
if out.endswith('.zip'):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            t = e.get('type', 'file')
            mode = e.get('mode', 0o755 if t == 'dir' else 0o644)
            name = e['name'] + ('/' if t == 'dir' and not e['name'].endswith('/') else '')
            zi = zipfile.ZipInfo(name, time.localtime()[:6])
            zi.create_system = 3
            kind = {'dir': 0o040000, 'symlink': 0o120000}.get(t, 0o100000)
            zi.external_attr = ((kind | mode) << 16) | (0x10 if t == 'dir' else 0)
            z.writestr(zi, e.get('target', '') if t == 'symlink' else e.get('data', ''))
    sys.exit(0)
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.PAX_FORMAT) as tar:
    for e in entries:
        t = e.get('type', 'file')
        ti = tarfile.TarInfo(e['name'])
        ti.mtime = time.time()
        ti.uid, ti.gid, ti.uname, ti.gname = e.get('uid', 1234), e.get('gid', 1234), 'someone', 'someone'
        ti.mode = e.get('mode', 0o755 if t == 'dir' else 0o644)
        data = e.get('data', '').encode()
        if t == 'dir':
            ti.type = tarfile.DIRTYPE
        elif t == 'symlink':
            ti.type, ti.linkname = tarfile.SYMTYPE, e['target']
        elif t == 'hardlink':
            ti.type, ti.linkname = tarfile.LNKTYPE, e['target']
        elif t == 'chr':
            ti.type, ti.devmajor, ti.devminor = tarfile.CHRTYPE, 1, 3
        else:
            ti.size = len(data)
        tar.addfile(ti, io.BytesIO(data) if t == 'file' else None)
raw = buf.getvalue()
if out.endswith('.gz'):
    import gzip; raw = gzip.compress(raw)
elif out.endswith('.bz2'):
    import bz2; raw = bz2.compress(raw)
elif out.endswith('.xz'):
    import lzma; raw = lzma.compress(raw)
elif out.endswith('.zst'):
    raw = subprocess.run(['zstd', '-q', '-c'], input=raw, stdout=subprocess.PIPE, check=True).stdout
with open(out, 'wb') as f:
    f.write(raw)
)PY";

}  // namespace

// Port 0 lets the system pick a free port. The socket listens as soon as the server object exists,
// so a client that sees the port file can connect even before serve_forever runs. The timer calls
// shutdown from another thread because shutdown waits for serve_forever to end.
const char* const kFolderServer = R"PY(
import functools, http.server, os, sys, threading
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=sys.argv[1]))
with open(sys.argv[2] + '.tmp', 'w') as f:
    f.write(str(srv.server_address[1]))
os.rename(sys.argv[2] + '.tmp', sys.argv[2])
threading.Timer(60, srv.shutdown).start()
srv.serve_forever()
)PY";

LocalServer::LocalServer(const std::string& script, const std::string& arg,
                         const std::string& port_file) {
  Result<std::string> python = util::LookPath("python3");
  if (!python) return;
  std::vector<std::string> args = {*python, "-c", script, arg, port_file};
  // These pointers lead into the strings of args, which must therefore stay unchanged until the
  // spawn is done.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, python->c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  // Waits at most 200 times 50 ms, about 10 seconds, and stops early once the port file appears.
  for (int i = 0; i < 200 && !Exists(port_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Without this check ReadFile would hand out "<missing>" as the port, and the tests could not
  // tell that the server did not start.
  if (Exists(port_file)) port_ = ReadFile(port_file);
}

LocalServer::~LocalServer() {
  // The check matters because kill with pid -1 would signal every process the user may signal.
  // waitpid then collects the child so that no zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Both values travel as command-line arguments, so the entry list has to fit the system's limit on
// argument size.
bool MakeArchive(const std::string& out, const std::string& entries_json) {
  return RunPython(kMakeArchive, out, entries_json);
}

}  // namespace talvex::soft::testing
