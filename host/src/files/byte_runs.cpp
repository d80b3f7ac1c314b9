#include "files/byte_runs.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "common/system_error.hpp"
#include "files/replacement_file.hpp"

namespace bw::files {

namespace {

std::string random_hex(int words) {
  std::random_device source;
  std::string out;
  char piece[9];
  for (int i = 0; i < words; ++i) {
    std::snprintf(piece, sizeof piece, "%08x", static_cast<unsigned>(source()));
    out += piece;
  }
  return out;
}

}  // namespace

struct ByteRuns::Taken {
  std::shared_ptr<std::string> bytes;
  ChunkAnswer answer;
  bool last = false;
};

struct ByteRuns::Run {
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  bool claimed = false;
  bool bound = false;
  // A chunk's body is being read.
  bool reading = false;
  // A chunk is being appended on a worker. Chunks are written one at a time, in order.
  bool writing = false;
  Clock::time_point last_activity;
  // Answered with the placed file's path.
  std::function<void(Result<std::string>)> done;
  // Where a new file is placed (deliver_new); its path is only known once it is in place.
  std::string folder;
  std::string placed;
  struct Parked {
    ChunkBody body;
    ChunkAnswer answer;
  };
  // Chunk requests not read yet, by offset: the one to read next, and the one after it. The
  // page keeps two chunks under way, so one may wait here while the other is read, or
  // arrive first; the first ones also wait here until the destination is chosen.
  std::map<std::uint64_t, Parked> waiting;
  // A chunk read while the one before it was still being written: it follows that one.
  std::optional<Taken> queued;

  // Where the chunk after `offset` starts when the chunk there is a whole one.
  std::uint64_t after(std::uint64_t offset) const {
    return offset + std::min<std::uint64_t>(kByteRunChunkBytes, size - offset);
  }
  // The next chunk to read starts at `received`; only it and the one after may wait.
  bool may_wait(std::uint64_t offset) const {
    if (waiting.count(offset) != 0 || waiting.size() >= 2 || offset >= size) return false;
    std::uint64_t next = reading ? after(received) : received;
    return offset == next || offset == after(next);
  }
  // Nothing of the run is under way on this side: what comes next is up to the page.
  bool idle() const { return !reading && !writing && !queued; }

  // Set on the main thread when the run has failed; a worker checks it before committing.
  std::atomic<bool> ended{false};
  // Touched by the worker writing a chunk, or by the main thread while none is written.
  std::optional<ReplacementFile> file;

  // On a worker: appends `bytes`; after the last one, puts the file on disk and in the
  // target's place.
  Result<void> append(std::string_view bytes, bool last) {
    if (auto written = file->write(bytes); !written) return written;
    if (!last) return {};
    if (auto synced = file->sync(); !synced) return synced;
    if (ended.load()) return fail(kByteRunAbandoned);
    auto put = file->put_in_place();
    if (put) placed = folder + "/" + file->name();
    file.reset();
    return put;
  }
};

ByteRuns::ByteRuns(bridge::Executor& executor) : executor_(executor) {}

ByteRuns::~ByteRuns() {
  // The workers have stopped by now (the executor is shut down first), but answers they
  // queued for the main thread may never run and would keep their run alive: drop the
  // unfinished files here rather than when the last holder lets go.
  for (auto& [reference, run] : runs_) {
    run->ended.store(true);
    run->file.reset();
  }
}

std::string ByteRuns::open(std::uint64_t size, Clock::time_point now) {
  std::string reference = random_hex(4);
  auto run = std::make_shared<Run>();
  run->size = size;
  run->last_activity = now;
  runs_[reference] = std::move(run);
  return reference;
}

Result<std::uint64_t> ByteRuns::claim(const std::string& reference) {
  auto found = runs_.find(reference);
  if (found == runs_.end() || found->second->claimed) return fail(kByteRunUnknown);
  found->second->claimed = true;
  return found->second->size;
}

Result<void> ByteRuns::deliver_to(const std::string& reference, const std::string& target,
                                  std::function<void(Result<void>)> done, Clock::time_point now) {
  auto found = runs_.find(reference);
  if (found == runs_.end() || !found->second->claimed || found->second->bound) return fail(kByteRunUnknown);
  return bind(
      reference, ReplacementFile::create(target), std::string(),
      [done = std::move(done)](Result<std::string> placed) {
        if (!placed) return done(placed.failure());
        done(Result<void>{});
      },
      now);
}

Result<void> ByteRuns::deliver_new(const std::string& reference, const std::string& folder, const std::string& name,
                                   std::function<void(Result<std::string>)> done, Clock::time_point now) {
  auto found = runs_.find(reference);
  if (found == runs_.end() || !found->second->claimed || found->second->bound) return fail(kByteRunUnknown);
  return bind(reference, ReplacementFile::create_new(folder, name), folder, std::move(done), now);
}

Result<void> ByteRuns::bind(const std::string& reference, Result<ReplacementFile> file, std::string folder,
                            std::function<void(Result<std::string>)> done, Clock::time_point now) {
  auto found = runs_.find(reference);
  if (found == runs_.end() || !found->second->claimed || found->second->bound) return fail(kByteRunUnknown);
  auto run = found->second;
  if (!file) return file.failure();
  run->file = std::move(file).value();
  run->folder = std::move(folder);
  run->bound = true;
  run->done = std::move(done);
  run->last_activity = now;
  if (run->size == 0) {
    // Nothing to wait for: commit at once.
    start_chunk(
        reference, [](std::size_t, std::function<void(Result<std::string>)> read) { read(std::string()); },
        [](int, const std::string&) {});
  } else {
    read_next(reference, run);
  }
  return {};
}

std::shared_ptr<ByteRuns::Run> ByteRuns::end_run(const std::string& reference, const std::string& text) {
  auto found = runs_.find(reference);
  if (found == runs_.end()) return nullptr;
  auto run = found->second;
  runs_.erase(found);
  run->ended.store(true);
  for (auto& [offset, parked] : run->waiting) parked.answer(410, text);
  if (run->queued) run->queued->answer(410, text);
  run->waiting.clear();
  run->queued.reset();
  return run;
}

void ByteRuns::cancel(const std::string& reference, const std::string& text) { end_run(reference, text); }

void ByteRuns::fail_run(const std::string& reference, const std::string& text) {
  auto run = end_run(reference, text);
  if (run && run->done) run->done(fail(text));
}

void ByteRuns::receive(const ChunkRequest& request, ChunkBody body, ChunkAnswer answer, Clock::time_point now) {
  if (!request.from_main_view) return answer(403, kByteRunNotMainView);
  auto found = runs_.find(request.reference);
  if (found == runs_.end()) return answer(404, kByteRunUnknown);
  auto run = found->second;
  if (!run->may_wait(request.offset)) {
    // The page sends its chunks in order, at most two under way: anything else means it
    // lost its place, and what is already written cannot be trusted to be the run it meant.
    answer(409, kByteRunOutOfOrder);
    fail_run(request.reference, kByteRunOutOfOrder);
    return;
  }
  run->last_activity = now;
  // The call naming the run may still be on its way, or its dialog open: the chunk waits.
  run->waiting.emplace(request.offset, Run::Parked{std::move(body), std::move(answer)});
  read_next(request.reference, run);
}

void ByteRuns::read_next(const std::string& reference, const std::shared_ptr<Run>& run) {
  // One chunk is read at a time, and none while a read one still waits for the writer.
  if (!run->bound || run->reading || run->queued) return;
  auto next = run->waiting.find(run->received);
  if (next == run->waiting.end()) return;
  auto parked = std::move(next->second);
  run->waiting.erase(next);
  start_chunk(reference, std::move(parked.body), std::move(parked.answer));
}

void ByteRuns::start_chunk(const std::string& reference, ChunkBody body, ChunkAnswer answer) {
  auto run = runs_.at(reference);
  run->reading = true;
  std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(kByteRunChunkBytes, run->size - run->received));
  body(limit, [this, reference, run, limit, answer](Result<std::string> bytes) {
    run->reading = false;
    if (run->ended.load()) return answer(410, kByteRunAbandoned);
    if (!bytes || bytes->size() > limit) {
      std::string text = bytes ? kByteRunTooLong : bytes.error();
      answer(bytes ? 413 : 500, text);
      return fail_run(reference, text);
    }
    auto chunk = std::make_shared<std::string>(std::move(bytes).value());
    run->received += chunk->size();
    run->last_activity = Clock::now();
    // A short chunk that is not the last moves where the next one starts: a chunk already
    // waiting at the old place is out of order.
    for (const auto& [offset, parked] : run->waiting) {
      if (offset != run->received && offset != run->after(run->received)) {
        answer(409, kByteRunOutOfOrder);
        return fail_run(reference, kByteRunOutOfOrder);
      }
    }
    Taken taken{std::move(chunk), answer, run->received == run->size};
    if (run->writing) {
      run->queued = std::move(taken);
    } else {
      write_chunk(reference, run, std::move(taken));
      read_next(reference, run);
    }
  });
}

void ByteRuns::write_chunk(const std::string& reference, const std::shared_ptr<Run>& run, Taken taken) {
  run->writing = true;
  // A chunk is answered once it is taken, so the page sends the next one while this one is
  // written; a write that fails fails the run, and the call answers with its text. The last
  // chunk is answered only once the file is in place.
  if (!taken.last) taken.answer(200, "ok");
  executor_.run_in_background([this, reference, run, taken] {
    auto written = run->append(*taken.bytes, taken.last);
    executor_.run_on_main([this, reference, run, written, taken] {
      run->writing = false;
      if (run->ended.load()) {
        if (taken.last) taken.answer(410, kByteRunAbandoned);
        return;
      }
      if (!written) {
        if (taken.last) taken.answer(500, written.error());
        return fail_run(reference, written.error());
      }
      run->last_activity = Clock::now();
      if (!taken.last) {
        if (!run->queued) return;
        auto next = std::move(*run->queued);
        run->queued.reset();
        write_chunk(reference, run, std::move(next));
        return read_next(reference, run);
      }
      taken.answer(200, "ok");
      runs_.erase(reference);
      run->ended.store(true);
      if (run->done) run->done(run->placed);
    });
  });
}

void ByteRuns::expire_idle(Clock::time_point now) {
  std::vector<std::string> idle;
  for (const auto& [reference, run] : runs_) {
    // A run waits without limit while its dialog is open (claimed but not yet bound).
    bool waiting_on_page = !run->claimed || run->bound;
    if (waiting_on_page && run->idle() && now - run->last_activity > kByteRunIdleLimit) idle.push_back(reference);
  }
  for (const auto& reference : idle) fail_run(reference, kByteRunAbandoned);
}

void ByteRuns::abandon_all() {
  while (!runs_.empty()) fail_run(runs_.begin()->first, kByteRunAbandoned);
}

std::optional<std::string> byte_run_reference(const bridge::Args& args, const std::string& key) {
  auto member = args.member(key);
  if (!member || !(*member)->is_object()) return std::nullopt;
  auto reference = (*member)->find("byteRun");
  if (reference == (*member)->end() || !reference->is_string()) return std::nullopt;
  return reference->get<std::string>();
}

}  // namespace bw::files
