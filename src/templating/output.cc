// What the render command does with rendered steps.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "templating/output.h"
#include "util/fs.h"
#include "util/path.h"

namespace talvex::templating {

namespace {

// The part of `target` below the output root `root`, or nothing when the
// target is the root itself or lies outside it.
std::optional<std::string_view> belowRoot(std::string_view root, std::string_view target) {
  if (root == ".") {
    if (target == "." || target == ".." || target.starts_with("../") || target.starts_with("/"))
      return std::nullopt;
    return target;
  }
  const size_t skip = root == "/" ? 1 : root.size() + 1;
  if (target.size() <= skip || !target.starts_with(root) || (root != "/" && target[root.size()] != '/'))
    return std::nullopt;
  return target.substr(skip);
}

// A file step on its way to disk.
struct FileJob {
  const RenderedStep* step = nullptr;
  std::string target;
  bool below = false;  // under the output root
  bool odd = false;    // written by the plain path, alone
  std::string folder;  // below the root, or the folder of the target
  std::string name;
  const util::DirHandle* dir = nullptr;
  std::optional<Result<util::PreparedFile>> prepared;
  std::atomic<bool> ready{false};
  size_t group = 0;    // of WriteFileGroups; a failure ends only its group
  bool first = false;  // the group's first file
};

// The folders of this run, each made and opened once and flushed once
// after its files are in place, instead of once per file.
class FolderCache {
 public:
  explicit FolderCache(std::string root) : root_(std::move(root)) {}

  const util::DirHandle* Find(const FileJob& job) const {
    const auto& map = job.below ? below_ : named_;
    const auto it = map.find(job.folder);
    return it == map.end() ? nullptr : &it->second;
  }

  // The folder when it exists already, else nullptr.
  const util::DirHandle* OpenExisting(const FileJob& job) {
    if (!job.below) {
      auto dir = util::OpenDirOf(job.target);
      return dir ? Keep(job, std::move(*dir)) : nullptr;
    }
    if (top_.fd() < 0) {
      auto top = util::OpenRootDir(root_);
      if (!top) return nullptr;
      top_ = std::move(*top);
    }
    auto dir = util::OpenDirsBelow(top_, job.folder);
    return dir ? Keep(job, std::move(*dir)) : nullptr;
  }

  // Makes the folder as a single write always has, failing the same way.
  Error Make(const FileJob& job) {
    if (job.below) {
      // The root is made and opened once; every walk below starts from it.
      if (top_.fd() < 0) {
        auto top = util::MakeRootDir(root_, 0755);
        if (!top) return top.error();
        top_ = std::move(*top);
      }
      auto dir = util::MakeDirsBelow(top_, job.folder, 0755);
      if (!dir) return dir.error();
      Keep(job, std::move(*dir));
      return {};
    }
    if (Error e = util::MakeDirs(job.folder, 0755)) return e;
    auto dir = util::OpenDirOf(job.target);
    if (!dir) return Wrapf(dir.error(), "写入文件 {} 失败: {}", job.target);
    Keep(job, std::move(*dir));
    return {};
  }

  // Folders are held open; a run with very many stops to flush and close
  // them rather than run out of descriptors.
  bool Full() const { return below_.size() + named_.size() >= 256; }

  void SyncAll() const {
    for (const auto& [_, dir] : below_) util::SyncDir(dir);
    for (const auto& [_, dir] : named_) util::SyncDir(dir);
  }

  void Clear() {
    below_.clear();
    named_.clear();
  }

 private:
  const util::DirHandle* Keep(const FileJob& job, util::DirHandle dir) {
    auto& map = job.below ? below_ : named_;
    return &map.insert_or_assign(job.folder, std::move(dir)).first->second;
  }

  std::string root_;
  util::DirHandle top_;  // the root, once opened
  std::unordered_map<std::string, util::DirHandle> below_;
  std::unordered_map<std::string, util::DirHandle> named_;
};

// Threads that prepare files: the CPUs this process may use, a few at most
// (beyond that the folders' locks in the kernel are the limit).
unsigned workerCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::clamp(CPU_COUNT(&set), 1, 8));
}

// The threads that prepare files, started once for every run of a write:
// a thread that ends hands its stack back to the kernel, which every CPU
// running the process must then hear of, and a write of many small
// folders has many runs.
class Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned t = 0; t < count; ++t) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had (a process limit): fewer do the work
      }
    }
  }
  ~Workers() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Every thread runs `work` once; Wait returns when all have returned.
  void Start(const std::function<void()>& work) {
    std::lock_guard lock(mu_);
    work_ = &work;
    busy_ = threads_.size();
    ++round_;
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return busy_ == 0; });
    work_ = nullptr;
  }

 private:
  void Loop() {
    uint64_t seen = 0;
    while (true) {
      const std::function<void()>* work = nullptr;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return quit_ || round_ != seen; });
        if (quit_) return;
        seen = round_;
        work = work_;
      }
      (*work)();
      std::lock_guard lock(mu_);
      if (--busy_ == 0) idle_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const std::function<void()>* work_ = nullptr;
  uint64_t round_ = 0;
  size_t busy_ = 0;
  bool quit_ = false;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

// Prepares jobs[from, to) in order, then lets them be put in place.
void prepareFiles(std::vector<FileJob>& jobs, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    FileJob& job = jobs[k];
    job.prepared = util::PrepareFileIn(*job.dir, job.name, job.target, job.step->Content, 0644);
  }
  for (size_t k = from; k < to; ++k) {
    jobs[k].ready.store(true, std::memory_order_release);
    jobs[k].ready.notify_one();
  }
}

// Prepares the files of jobs[from, to) on several threads (`pool`, made
// when first needed) and puts them in place on this one, in order. The
// first failure in that order is the one reported: the files before it are
// in place, and none after it is touched (their temporary files are
// removed); `*failed` is its place.
Error writeRun(std::vector<FileJob>& jobs, size_t from, size_t to, size_t* failed,
               std::optional<Workers>& pool) {
  // A group's failure can leave jobs of the next groups to be run again.
  for (size_t k = from; k < to; ++k) jobs[k].ready.store(false, std::memory_order_relaxed);
  // Preparing runs at most this far ahead of the renames, so that an
  // interrupted run leaves few temporary files and the disk never holds
  // much of the output twice.
  constexpr size_t kAhead = 64;
  constexpr size_t kWake = 16;
  std::atomic<size_t> next{from};
  std::atomic<size_t> done{from};  // jobs before it are in place
  std::atomic<bool> stop{false};
  // Files next to each other in one folder (a node's files) are prepared
  // by one thread and put in place once all are ready: threads that create
  // files in the same folder at once, or one that creates while this one
  // renames there, queue on the folder's lock in the kernel and cost more
  // than they share.
  constexpr size_t kBatch = 8;
  // Prepares the next jobs if there are any below `limit`.
  auto take = [&](size_t limit) -> bool {
    size_t k = next.load(std::memory_order_relaxed);
    size_t end = k;
    do {
      if (k >= to || k >= limit || stop.load(std::memory_order_relaxed)) return false;
      end = k + 1;
      while (end < to && end < limit && end - k < kBatch && jobs[end].dir == jobs[k].dir) ++end;
    } while (!next.compare_exchange_weak(k, end, std::memory_order_relaxed));
    prepareFiles(jobs, k, end);
    return true;
  };
  const std::function<void()> work = [&] {
    while (true) {
      const size_t seen = done.load(std::memory_order_acquire);
      if (take(seen + kAhead)) continue;
      if (stop.load(std::memory_order_relaxed) || next.load(std::memory_order_relaxed) >= to) return;
      done.wait(seen, std::memory_order_acquire);
    }
  };
  // Threads pay only for a run long enough to share.
  const bool shared = to - from >= 32;
  if (shared && !pool) pool.emplace(workerCount() - 1);
  if (shared) pool->Start(work);

  Error failure;
  for (size_t k = from; k < to; ++k) {
    FileJob& job = jobs[k];
    while (!job.ready.load(std::memory_order_acquire))
      if (!take(k + kAhead)) job.ready.wait(false, std::memory_order_acquire);
    Result<util::PreparedFile>& prepared = *job.prepared;
    Error e = prepared ? prepared->Commit() : prepared.error();
    job.prepared.reset();
    if (e) {
      failure = Wrapf(e, "写入文件 {} 失败: {}", job.target);
      *failed = k;
      break;
    }
    done.store(k + 1, std::memory_order_release);
    // Waking the threads after every file would cost more than the file:
    // they are woken when a good part of their lead has been used up.
    if ((k + 1 - from) % kWake == 0) done.notify_all();
  }
  stop.store(true, std::memory_order_relaxed);
  done.store(to + kAhead, std::memory_order_release);  // wakes every waiting thread
  done.notify_all();
  if (shared) pool->Wait();
  // Files after a failure were never put in place: drop their temporary files.
  for (size_t k = from; k < to; ++k) jobs[k].prepared.reset();
  return failure;
}

// Where a file step goes: its target, and its folder below the root or
// named whole.
void placeJob(FileJob& job, const RenderedStep& step, const std::string& rootDir,
              const std::string& root) {
  job.step = &step;
  const bool absolute = !step.Path.empty() && step.Path.front() == '/';
  job.target = absolute ? step.Path : util::Join(rootDir, step.Path);
  // Replaced whole, never truncated first: these are often system files
  // such as /etc/auto.master that must not be left half written.
  const std::optional<std::string_view> below =
      absolute ? std::nullopt : belowRoot(root, job.target);
  if (!below) {
    // Only a folder can be named with a final "/": such a target takes
    // the plain path, which reports it.
    job.odd = job.target.size() > 1 && job.target.back() == '/';
    job.folder = util::Dir(job.target);
    job.name = util::Base(job.target);
    return;
  }
  // The tree below the root may belong to someone else: its folders are
  // walked without letting that someone's links lead the write elsewhere.
  job.below = true;
  const size_t slash = below->rfind('/');
  job.folder = slash == std::string_view::npos ? "" : below->substr(0, slash);
  job.name = below->substr(slash == std::string_view::npos ? 0 : slash + 1);
}

// Puts the jobs in place in order. A failure is kept in errors[group] and
// ends its group: the group's files before it are in place, none after it
// is touched, and the next group goes on.
void writeJobs(std::vector<FileJob>& jobs, const std::string& root, std::vector<Error>& errors) {
  FolderCache folders(root);
  std::optional<Workers> pool;
  size_t i = 0;
  // Notes the failure of jobs[k]; the next group is the next to write.
  auto fail = [&](size_t k, Error e) {
    errors[jobs[k].group] = std::move(e);
    for (i = k + 1; i < jobs.size() && jobs[i].group == jobs[k].group;) ++i;
  };
  while (i < jobs.size()) {
    // The longest run of files whose folders all exist: nothing but their
    // own temporary files is made before they are put in place in order.
    size_t end = i;
    bool full = false;
    for (; end < jobs.size(); ++end) {
      FileJob& job = jobs[end];
      if (job.odd) break;
      job.dir = folders.Find(job);
      if (job.dir) continue;
      if (folders.Full()) {
        full = true;
        break;
      }
      // A group's first file has no file of its own group before it: its
      // folder may be made ahead of the other groups' files (or opened,
      // when it exists: the same walk), so that a run goes on through the
      // groups. A folder that cannot be made ends the run; the plain step
      // below then reports it.
      if (end > i && job.first) {
        if (folders.Make(job)) break;
        job.dir = folders.Find(job);
        continue;
      }
      job.dir = folders.OpenExisting(job);
      if (job.dir) continue;
      break;
    }
    size_t failed = end;
    if (Error e = writeRun(jobs, i, end, &failed, pool)) {
      folders.SyncAll();
      fail(failed, std::move(e));
      continue;
    }
    i = end;
    if (full) {
      folders.SyncAll();
      folders.Clear();
      continue;
    }
    if (i == jobs.size()) break;
    // A folder to make, or a target for the plain path: only once every
    // file before it is in place, so that a failure leaves what it always has.
    FileJob& job = jobs[i];
    Error e;
    if (job.odd) {
      e = util::MakeDirs(job.folder, 0755);
      if (!e) {
        e = util::WriteFileAtomic(job.target, job.step->Content, 0644);
        if (e) e = Wrapf(e, "写入文件 {} 失败: {}", job.target);
      }
      if (!e) ++i;
    } else {
      if (folders.Full()) {
        folders.SyncAll();
        folders.Clear();
      }
      e = folders.Make(job);
    }
    if (e) {
      folders.SyncAll();
      fail(i, std::move(e));
    }
  }
  folders.SyncAll();
}

}  // namespace

Error WriteFiles(const std::vector<RenderedStep>& steps, const std::string& rootDir) {
  std::vector<Error> errors = WriteFileGroups(std::span(&steps, 1), rootDir);
  return std::move(errors.front());
}

std::vector<Error> WriteFileGroups(std::span<const std::vector<RenderedStep>> groups,
                                   const std::string& rootDir) {
  const std::string root = util::Clean(rootDir);
  size_t count = 0;
  for (const auto& steps : groups)
    for (const RenderedStep& step : steps) count += step.Type == "file";
  std::vector<FileJob> jobs(count);
  size_t n = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    bool first = true;
    for (const RenderedStep& step : groups[g]) {
      if (step.Type != "file") continue;
      FileJob& job = jobs[n++];
      placeJob(job, step, rootDir, root);
      job.group = g;
      job.first = std::exchange(first, false);
    }
  }
  std::vector<Error> errors(groups.size());
  writeJobs(jobs, root, errors);
  return errors;
}

std::string FramedScripts(const std::vector<RenderedStep>& steps) {
  std::string framed;
  for (const RenderedStep& step : steps) {
    if (step.Type != "script") continue;
    framed += "# --- 脚本开始 ---\n";
    framed += step.Content;
    framed += "\n# --- 脚本结束 ---\n";
  }
  return framed;
}

void PrintScripts(const std::vector<RenderedStep>& steps) {
  const std::string framed = FramedScripts(steps);
  std::fwrite(framed.data(), 1, framed.size(), stdout);
  std::fflush(stdout);
}

}  // namespace talvex::templating
