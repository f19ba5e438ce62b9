/*
 * Checks how a dictation becomes a history entry and part of the totals, and how both are read,
 * reset, trimmed, cleared and exported. Tests record through the fixture, then compare the values
 * read back, the JSON on disk and the events sent. Refused writes come from a process-wide fault
 * hook that has to be cleared again, while timed work runs when the test advances a manual
 * scheduler. The save dialog is a fake whose answer is set before the call that opens it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "base/event_sink.hpp"
#include "base/log.hpp"
#include "base/scheduler.hpp"
#include "usage/statistics/history_commands.hpp"
#include "usage/statistics/recording.hpp"
#include "detection/analyzer.hpp"
#include "usage/vocabulary/vocabulary_commands.hpp"
#include "usage/suggestions/suggestion_store.hpp"
#include "platform/fake/save_dialog_fake.hpp"
#include "storage/io_testing.hpp"
#include "usage_fixture.hpp"

namespace zandrel::usage::statistics {
namespace {

using testing::UsageTest;

// Fixture for one data folder. Its event sink and dialog collect over the whole test, so expected
// counts include what earlier steps caused unless the test clears them.
class Statistics : public UsageTest {
 protected:
  // The 120 ms and the model name are fixed here and show up again in the expected records and log
  // lines.
  Status record(std::string text, std::optional<std::string> raw = {}, std::uint64_t seconds = 3) {
    return record_dictation(events_, {std::move(text), std::move(raw), seconds, 120, "tiny.en"});
  }
  // Takes success for granted through value(); tests of failing reads call get_statistics or
  // get_history themselves.
  UsageStats stats() { return get_statistics(data_.history()).value(); }
  // The default limit of 1000 lies above the 500 entries that recording keeps, so tests see the
  // whole history. Passing nullopt asks for the store's own default instead.
  std::vector<TranscriptionRecord> history(std::optional<std::uint64_t> limit = 1000) {
    return get_history(data_.history(), limit).value();
  }
  // The texts in the order the history gives them, newest first.
  std::vector<std::string> history_texts() {
    std::vector<std::string> out;
    for (const auto& r : history()) out.push_back(r.text);
    return out;
  }
  RecordingEventSink events_;
  platform::fake::FakeSaveDialog dialog_;
};

// Makes every write of a data file whose name holds `name` fail with `err` (all of them for an empty
// name) until the test ends or the next call.
struct RefusedWrites {
  // Clears the hook even when an ASSERT ends the test early, since it would go on refusing writes
  // in later tests.
  ~RefusedWrites() { storage::io::testing::set_fault_hook({}); }
  void refuse(std::string name, int err = ENOSPC) {
    using storage::io::testing::Step;
    // Captures by value because the hook is called long after refuse has returned.
    storage::io::testing::set_fault_hook([name, err](Step step, const std::filesystem::path& subject) {
      // An empty name is found at position 0 of any string, which is how refuse("") hits every
      // file.
      return step == Step::Write && subject.filename().string().find(name) != std::string::npos ? err : 0;
    });
  }
  void lift() { storage::io::testing::set_fault_hook({}); }
};

TEST_F(Statistics, RecordingEndToEnd) {
  log::Capture capture;
  // Runs of blanks and a tab separate words like a single blank, so this counts as 5 words, while
  // the text itself is stored unchanged. It has 21 characters, the figure in the log line below.
  ASSERT_TRUE(record("I   use\tget hub daily", std::string("I use get hub daily"), 4));
  auto s = stats();
  EXPECT_EQ(s.total_words, 5u);
  EXPECT_EQ(s.total_seconds, 4u);
  EXPECT_EQ(s.total_sessions, 1u);
  EXPECT_EQ(s.first_used, kNow);
  EXPECT_EQ(s.last_used, kNow);
  auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].text, "I   use\tget hub daily");
  EXPECT_EQ(h[0].raw_text, "I use get hub daily");
  EXPECT_EQ(h[0].word_count, 5u);
  EXPECT_EQ(h[0].transcription_ms, 120u);
  EXPECT_EQ(h[0].model, "tiny.en");
  EXPECT_EQ(h[0].timestamp, kNow);
  EXPECT_EQ(h[0].id.size(), 36u);

  auto names = events_.events();
  // The order matters: the recording is announced first, then the suggestion its analysis
  // produced.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "transcription-recorded");
  EXPECT_EQ(names[0].payload, "null");
  EXPECT_EQ(names[1].name, "dictionary-suggestions-updated");
  EXPECT_EQ(names[1].payload, "1");
  EXPECT_TRUE(capture.contains(
      "Recording transcription: 21 final chars, 4 seconds, Some(120)ms, model=Some(\"tiny.en\")"));
  EXPECT_TRUE(capture.contains("Statistics updated: 5 total words, 1 total sessions"));
  EXPECT_TRUE(capture.contains("Auto-detect: 1 new suggestion(s) after transcription"));

  // The next recording with the same phrase proposes nothing: only the first event.
  events_.clear();
  // Moves time on, so that last_used can be told from first_used.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(record("get hub", std::string("   ")));  // a blank raw text: the delivered text is analysed
  EXPECT_EQ(events_.events().size(), 1u);
  s = stats();
  EXPECT_EQ(s.total_sessions, 2u);
  EXPECT_EQ(s.first_used, kNow);
  EXPECT_NE(s.last_used, kNow);
  h = history();
  // A blank raw text is passed over for the analysis but stored as it came.
  EXPECT_EQ(h[0].raw_text, "   ");
  EXPECT_EQ(h[1].text, "I   use\tget hub daily");
}

// A save refused by the file system: the user hears of the first of a run of refused saves, with its
// cause, and of the next run again once a save went through in between.
TEST_F(Statistics, ARefusedSaveIsToldOncePerRun) {
  struct FaultsOff {
    ~FaultsOff() { storage::io::testing::set_fault_hook({}); }
  } restore;
  log::Capture logs;
  using storage::io::testing::Step;
  // Refuses writing for whatever file, with the given cause. A new call replaces the cause without
  // a successful save in between.
  const auto refuse_with = [](int err) {
    storage::io::testing::set_fault_hook([err](Step step, const std::filesystem::path&) { return step == Step::Write ? err : 0; });
  };
  // Other events are sent as well, so just the notices are picked out, in the order they were
  // sent.
  const auto notices = [&] {
    std::vector<std::string> out;
    for (const auto& e : events_.named("injection-notice")) out.push_back(e.payload);
    return out;
  };
  // A read-only folder has wording of its own that tells the user what to do; the message for
  // other causes carries the system's error text.
  const std::string read_only =
      R"({"kind":"history_not_saved","message":"Couldn't save this dictation to History: its folder is read-only. )"
      R"(Zandrel keeps it — make the folder writable before you quit Zandrel."})";
  const std::string other =
      R"({"kind":"history_not_saved","message":"Couldn't save this dictation to History (Input/output error (os )"
      R"(error 5)). Zandrel keeps it and tries again until you quit."})";

  refuse_with(EROFS);
  EXPECT_FALSE(record("one"));
  // The cause changes but no save succeeded in between, so it is still the same run and the second
  // notice stays out.
  refuse_with(EIO);
  EXPECT_FALSE(record("two"));  // the same run: not told again
  EXPECT_EQ(notices(), std::vector<std::string>{read_only});
  storage::io::testing::set_fault_hook({});
  ASSERT_TRUE(record("three"));
  // The save of "three" also wrote the two kept dictations, which makes three entries.
  EXPECT_EQ(history().size(), 3u);
  // The successful save ended the first run, so this refusal starts a new one and is told with its
  // own cause.
  refuse_with(EIO);
  EXPECT_FALSE(record("four"));
  EXPECT_EQ(notices(), (std::vector<std::string>{read_only, other}));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "A dictation could not be saved to History and is kept in memory"));
}

// A dictation reaches the history and the statistics together or neither: a refused history write
// leaves the statistics as they were, and a refused statistics write after the history's keeps the
// counts until they can be written. Once there is room, the kept part is written without waiting for
// another dictation.
TEST_F(Statistics, NoDictationIsCountedWithoutItsHistoryEntry) {
  // What can be read while one of the files is refused. In each case the baseline "zero" counts as
  // one session, and "one" is in the history only when the history file could be written.
  struct Case {
    const char* refused;
    std::vector<std::string> history_while_refused;
    std::uint64_t sessions_while_refused;
  };
  const Case cases[] = {
      {"history.json", {"zero"}, 1},
      {"statistics.json", {"one", "zero"}, 1},
      {"", {"zero"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Each case gets a folder of its own, so no kept dictation carries over to the next.
    testing::UsageFolder f;
    RecordingEventSink events;
    RefusedWrites writes;
    // Saved before the refusal starts, so that both files exist with known content.
    ASSERT_TRUE(f.record_dictation(events, {"zero", std::nullopt, 1, {}, {}}));
    writes.refuse(c.refused);
    ASSERT_FALSE(f.record_dictation(events, {"one", std::nullopt, 2, {}, {}}));
    const auto texts = [&] {
      // Kept in a local: a range over the temporary's value() would outlive the temporary.
      const auto history = get_history(f.data_.history(), std::nullopt);
      std::vector<std::string> out;
      for (const auto& r : history.value()) out.push_back(r.text);
      return out;
    };
    EXPECT_EQ(texts(), c.history_while_refused);
    // Stays at 1 in each case: even with "one" already in the history, its counts wait for the
    // statistics file.
    EXPECT_EQ(get_statistics(f.data_.history())->total_sessions, c.sessions_while_refused);
    EXPECT_FALSE(save_kept_dictations(f.data_.history(), events));  // still refused: still kept

    writes.lift();
    // Taken before the catch-up, so the check below sees just the event that comes with completing
    // the kept dictation.
    const auto recorded_before = events.named("transcription-recorded").size();
    ASSERT_TRUE(save_kept_dictations(f.data_.history(), events));
    EXPECT_EQ(texts(), (std::vector<std::string>{"one", "zero"}));
    const UsageStats totals = *get_statistics(f.data_.history());
    EXPECT_EQ(totals.total_sessions, 2u);
    // 1 second from "zero" and 2 from "one": the kept part was added exactly once.
    EXPECT_EQ(totals.total_seconds, 3u);
    EXPECT_EQ(events.named("transcription-recorded").size(), recorded_before + 1);
    // Written once: nothing is kept any more.
    ASSERT_TRUE(save_kept_dictations(f.data_.history(), events));
    EXPECT_EQ(get_statistics(f.data_.history())->total_sessions, 2u);
    EXPECT_EQ(events.named("transcription-recorded").size(), recorded_before + 1);
  }
}

// The application's catch-up: a dictation kept while the disk was full reaches History on the next run of
// the timer after room came back, with no dictation after it.
TEST_F(Statistics, TheCatchUpWritesKeptDictationsOnceThereIsRoom) {
  RefusedWrites writes;
  // The empty name refuses every data file, like a full disk.
  writes.refuse("");
  ASSERT_FALSE(record("one two"));
  ManualScheduler scheduler(clock_);
  // The sink is a member of the fixture, so the shared pointer gets a deleter that does nothing;
  // otherwise it would delete an object it does not own.
  const std::shared_ptr<EventSink> events(&events_, [](EventSink*) {});
  ScheduledTask catch_up = start_history_catch_up(data_.history(), events, {}, scheduler, std::chrono::seconds(3));
  // The first run of the timer meets the refusal and has to keep the dictation for the next run.
  scheduler.advance(std::chrono::seconds(3));
  EXPECT_FALSE(has("history.json"));
  writes.lift();
  scheduler.advance(std::chrono::seconds(3));
  EXPECT_EQ(history_texts(), std::vector<std::string>{"one two"});
  EXPECT_EQ(stats().total_words, 2u);
  // One event in total: neither the refused recording nor the failed run of the timer announced
  // anything.
  EXPECT_EQ(events_.named("transcription-recorded").size(), 1u);
  // A polished text is put in History alone; the statistics stay as they are.
  writes.refuse("history.json");
  // Reports the failure but keeps the text, as the catch-up below shows.
  ASSERT_FALSE(add_history_record(data_.history(), events_, "One. Two.", "Polish"));
  writes.lift();
  scheduler.advance(std::chrono::seconds(3));
  EXPECT_EQ(history_texts(), (std::vector<std::string>{"One. Two.", "one two"}));
  EXPECT_EQ(stats().total_sessions, 1u);
}

// The pill's page records each delivered dictation as soon as it has the answer. When that record does
// not come in time (the page gave up waiting for a slow dictation, or was reloaded in between), the
// catch-up records the dictation itself, and a record the page sends later is dropped: one entry each.
TEST(UsageAwaitedRecords, ADeliveredDictationIsInHistoryOnceWhetherOrNotTheWindowRecordsIt) {
  using namespace std::chrono_literals;
  // The page reports 5 seconds and the awaited dictation says 4, so the stored duration tells
  // which of the two made the entry.
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> window_records_after;  // none: it never does
    bool quit_first;
    std::uint64_t seconds_in_history;  // the window's figure, or the recording's length
  };
  // The 20 and 45 second cases lie on either side of the limit. At 45 seconds the catch-up has
  // already recorded the dictation, so the page's record has to be dropped and the figure stays 4.
  const Case cases[] = {
      {"the window records it at once", 0s, false, 5},
      {"the window records it in time", 20s, false, 5},
      {"the window records it too late", 45s, false, 4},
      {"the window never records it", std::nullopt, false, 4},
      {"the application quits before the limit", std::nullopt, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UsageFolder f;
    RecordingEventSink events;
    ManualScheduler scheduler(f.clock_);
    const auto analysis = detection::analyzer::analysis_of(f.data_);
    const std::shared_ptr<EventSink> sink(&events, [](EventSink*) {});
    ScheduledTask catch_up = start_history_catch_up(f.data_.history(), sink, analysis, scheduler, 3s);
    HistoryStore& history = f.data_.history();
    // Announces a delivered dictation and the time until which the page may record it. After that
    // the catch-up does so from the data given here.
    history.awaited().expect({"Hello there.", "hello there", 4, 120, "m"}, f.clock_.now() + kAwaitLimit);
    if (c.window_records_after) {
      scheduler.advance(*c.window_records_after);
      // Succeeds even when the record comes too late and is dropped, so the page gets no error for
      // it.
      ASSERT_TRUE(record_transcription(history, events, {"Hello there.", "hello there", 5, 120, "m"}, analysis));
    }
    if (c.quit_first) {
      // Cancelled first, as on quitting, so the entry has to come from the call below and not from
      // the timer.
      catch_up.cancel();
      // The latest possible time stands for "now", which makes each deadline count as passed.
      ASSERT_TRUE(record_awaited_dictations(history, events, analysis, std::chrono::steady_clock::time_point::max()));
    }
    // Takes the never-recorded case past its limit, and gives the timer the chance to add a wrong
    // second entry in the others.
    scheduler.advance(60s);
    const auto records = get_history(history, std::nullopt).value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Hello there.");
    EXPECT_EQ(records[0].raw_text, "hello there");
    EXPECT_EQ(records[0].duration_seconds, c.seconds_in_history);
    EXPECT_EQ(get_statistics(history)->total_sessions, 1u);
    EXPECT_EQ(events.named("transcription-recorded").size(), 1u);
    // A later dictation of the same words is a dictation of its own.
    history.awaited().expect({"Hello there.", "hello there", 2, 90, "m"}, f.clock_.now() + kAwaitLimit);
    // Text and raw text equal the earlier ones, so this record must be matched to the new
    // expectation and not dropped as a late copy of the first.
    ASSERT_TRUE(record_transcription(history, events, {"Hello there.", "hello there", 2, 90, "m"}, analysis));
    EXPECT_EQ(get_history(history, std::nullopt)->size(), 2u);
  }
}

// Compares whole files, which pins down the key order, the missing white space and that absent
// values are written as null.
TEST_F(Statistics, FileFormsAreCompact) {
  ASSERT_TRUE(record_dictation(events_, {"hello there", std::nullopt, 2, std::nullopt, std::nullopt}));
  // The id is generated, so it is read back to build the expected text.
  const auto id = history()[0].id;
  EXPECT_EQ(get("statistics.json"), std::string(R"({"total_words":2,"total_seconds":2,"total_sessions":1,"first_used":")") +
                                        kNow + R"(","last_used":")" + kNow + R"("})");
  EXPECT_EQ(get("history.json"), std::string(R"({"records":[{"id":")") + id +
                                     R"(","text":"hello there","raw_text":null,"word_count":2,"duration_seconds":2,)"
                                     R"("transcription_ms":null,"model":null,"timestamp":")" + kNow + R"("}]})");
}

// Damage of different kinds: an empty file, a byte order mark, text after the end, a missing or
// wrongly spelled key, numbers and values of the wrong kind, a key given twice. Each is moved
// aside and read as empty.
TEST_F(Statistics, UnreadableFilesAreBackedUpAndReset) {
  // A valid set of fields on its own. Used twice in one object it becomes the duplicate-key case,
  // and further down it serves as a readable record.
  const std::string record_fields = R"("id":"1","text":"t","word_count":1,"duration_seconds":0,"timestamp":"x")";
  struct Case {
    std::string file, content;
  };
  const Case cases[] = {
      {"history.json", ""},
      {"history.json", "\xEF\xBB\xBF{\"records\":[]}"},
      {"history.json", "{\"records\":[]} {}"},
      {"history.json", "{}"},
      {"history.json", "{\"Records\":[]}"},
      {"history.json", "{\"records\":[{\"id\":\"1\",\"text\":\"t\",\"word_count\":-1,\"duration_seconds\":0,\"timestamp\":\"x\"}]}"},
      {"history.json", "{\"records\":[{\"id\":\"1\",\"text\":\"t\",\"word_count\":2.5,\"duration_seconds\":0,\"timestamp\":\"x\"}]}"},
      {"history.json", "{\"records\":[{\"id\":\"1\",\"text\":\"t\",\"word_count\":1,\"duration_seconds\":0,\"timestamp\":null}]}"},
      {"history.json", "{\"records\":[{" + record_fields + "," + record_fields + "}]}"},
      {"statistics.json", "{\"total_words\":1,\"total_seconds\":1}"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, because the read before has moved the file away.
    put(c.file, c.content);
    log::Capture capture;
    if (c.file == "history.json") {
      EXPECT_TRUE(history().empty()) << c.content;
      EXPECT_TRUE(capture.contains(log::Level::Warn, "History file is corrupted at ")) << c.content;
    } else {
      EXPECT_EQ(stats(), UsageStats{}) << c.content;
      EXPECT_TRUE(capture.contains(log::Level::Warn, "Statistics file is corrupted at ")) << c.content;
    }
    // Reading moves the file aside and puts no empty one in its place.
    EXPECT_FALSE(has(c.file)) << c.content;
  }
  EXPECT_GE(backups("history"), 1);

  // Optional keys may be absent, unknown keys are dropped by the next save.
  put("statistics.json", R"({"total_words":1,"total_seconds":2,"total_sessions":3,"extra":[1]})");
  // The two dates are absent from the file and come back as nullopt instead of making it
  // unreadable.
  EXPECT_EQ(stats(), (UsageStats{1, 2, 3, std::nullopt, std::nullopt}));
  put("history.json", "{\"records\":[{" + record_fields + ",\"more\":{}}]}");
  ASSERT_EQ(history().size(), 1u);
  // No record has this id, yet the call succeeds and saves the history again. That save is what
  // drops the unknown key and writes the absent raw text as null.
  ASSERT_TRUE(delete_history_record(data_.history(), "none"));
  EXPECT_EQ(get("history.json").find("more"), std::string::npos);
  EXPECT_NE(get("history.json").find("\"raw_text\":null"), std::string::npos);
}

TEST_F(Statistics, ReadFailuresAreErrorsNotDefaults) {
  // Bytes that are not UTF-8 are damage, not a read failure: moved aside, and the history starts empty.
  put("history.json", std::string("{\"records\":[\"\xff\"]}"));
  auto r = get_history(data_.history(), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(has("history.json"));
  EXPECT_EQ(backups("history"), 1);

  // Unreadable for another reason than "not there": the error is reported and nothing is overwritten.
  std::filesystem::create_directories(file("history.json"));
  auto rec = record("hello");
  ASSERT_FALSE(rec);
  // Error 21 is the system's "is a directory", which shows that the real cause reaches the caller.
  EXPECT_NE(rec.error().text().find("(os error 21)"), std::string::npos);
  EXPECT_EQ(stats().total_sessions, 0u);  // not counted without its History entry
  EXPECT_FALSE(has("statistics.json"));

  // Without a data folder the caller gets an error, not zeros that would look like an unused
  // application.
  UsageData nowhere(std::nullopt);
  auto none = get_statistics(nowhere.history());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Could not find data directory");
}

TEST_F(Statistics, MissingFolderIsCreatedWithoutFiles) {
  // The read alone creates the folder; the defaults it returns are not saved.
  EXPECT_EQ(stats(), UsageStats{});
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "zandrel"));
  EXPECT_FALSE(has("statistics.json"));
}

TEST_F(Statistics, HistoryKeepsTheNewest500AndTotalsSaturate) {
  TranscriptionHistory full;
  // 510 entries, ten above the limit, with id0 at the front as the newest.
  for (int i = 0; i < 510; ++i) full.records.push_back({"id" + std::to_string(i), "t", {}, 1, 0, {}, {}, "x"});
  ASSERT_TRUE(data_.history().save_history(full));
  // The trimming belongs to recording: saving and reading 510 entries leaves them as they are.
  EXPECT_EQ(history().size(), 510u);  // reading never shortens
  // Without a limit the default is 50 entries, while a limit of 0 means none and not the default.
  EXPECT_EQ(history(std::nullopt).size(), 50u);
  EXPECT_TRUE(history(0).empty());
  // One below the largest value, so the two words recorded next would wrap round to 0 if the sum
  // did not stop at the maximum.
  ASSERT_TRUE(data_.history().save_usage_stats({UINT64_MAX - 1, 5, 7, std::string("f"), std::string("l")}));
  ASSERT_TRUE(record("two words"));
  auto h = history();
  ASSERT_EQ(h.size(), 500u);
  EXPECT_EQ(h[0].text, "two words");
  // The new entry takes index 0 and id0 to id498 follow at 1 to 499, so the oldest, id499 to
  // id509, are gone.
  EXPECT_EQ(h[499].id, "id498");
  auto s = stats();
  EXPECT_EQ(s.total_words, UINT64_MAX);
  EXPECT_EQ(s.first_used, "f");
}

TEST_F(Statistics, PolishRecordsAndLastText) {
  // An empty history gives nullopt as a success, not an error.
  EXPECT_EQ(last_transcription_text(data_.history()).value(), std::nullopt);
  ASSERT_TRUE(record("first"));
  ASSERT_TRUE(add_history_record(data_.history(), events_, "Polished text here", "Polish"));
  // The last text is the newest entry, whether it was dictated or polished.
  EXPECT_EQ(last_transcription_text(data_.history()).value(), "Polished text here");
  auto h = history();
  EXPECT_EQ(h[0].duration_seconds, 0u);
  EXPECT_EQ(h[0].model, "Polish");
  EXPECT_EQ(h[0].word_count, 3u);
  EXPECT_FALSE(h[0].raw_text);
  // The polished text adds an entry and an event but no session, since it is no dictation of its
  // own.
  EXPECT_EQ(stats().total_sessions, 1u);
  EXPECT_EQ(events_.named("transcription-recorded").size(), 2u);
}

TEST_F(Statistics, DeleteAndClear) {
  ASSERT_TRUE(record("one"));
  ASSERT_TRUE(record("two"));
  // Index 0 is the newest entry, "two".
  ASSERT_TRUE(delete_history_record(data_.history(), history()[0].id));
  EXPECT_EQ(history().size(), 1u);
  // Damaged content, which a read would move to a backup. No backup afterwards shows that clearing
  // writes an empty history straight over it.
  put("history.json", "garbage");
  ASSERT_TRUE(clear_history(data_.history()));
  EXPECT_EQ(get("history.json"), R"({"records":[]})");
  EXPECT_EQ(backups("history"), 0);  // cleared without reading
  // Neither deleting nor clearing takes anything off the totals.
  EXPECT_EQ(stats().total_sessions, 2u);
}

TEST(UsageCsv, CellsAndLines) {
  struct Case {
    std::string in, out;
  };
  // A cell that starts with =, +, -, @, a tab or a carriage return gets an apostrophe in front, so
  // a spreadsheet shows it as text instead of running it as a formula. Quotes are doubled; the
  // enclosing quotes are not added here. Both apply to =" which becomes '="".
  const Case cases[] = {{"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"},          {"-x", "'-x"},       {"@me", "'@me"},
                        {"\tx", "'\tx"},         {"\rx", "'\rx"},          {"say \"hi\"", "say \"\"hi\"\""},
                        {"plain", "plain"},      {"", ""},                 {"=\"", "'=\"\""}};
  for (const auto& c : cases) EXPECT_EQ(escape_csv_cell(c.in), c.out) << c.in;

  std::vector<TranscriptionRecord> records = {
      {"id1", "line one\nline two", {}, 4, 3, 250, std::string("tiny.en"), "2025-01-01T00:00:00+00:00"},
      {"id2", "=cmd", {}, 1, 0, {}, {}, "t"},
  };
  // Text columns are quoted and numbers are not, so an absent time leaves an empty field and an
  // absent model an empty quoted one. A line break inside a quoted text stays as it is.
  EXPECT_EQ(history_csv(records),
            "timestamp,text,word_count,duration_seconds,transcription_ms,model,id\n"
            "\"2025-01-01T00:00:00+00:00\",\"line one\nline two\",4,3,250,\"tiny.en\",\"id1\"\n"
            "\"t\",\"'=cmd\",1,0,,\"\",\"id2\"\n");
}

TEST_F(Statistics, ExportHistory) {
  const auto out = dir_.path() / "out";
  std::filesystem::create_directories(out);
  dialog_.cancel();
  // Cancelling is a success with an empty result, not an error.
  EXPECT_EQ(export_history(data_.history(), dialog_).value(), HistoryExportResult{});
  auto req = dialog_.requests().at(0);
  EXPECT_EQ(req.title, "Export Transcription History");
  EXPECT_EQ(req.default_file_name, "zandrel-history-2025-03-14.csv");
  EXPECT_EQ(req.filter_name, "CSV");
  EXPECT_EQ(req.extension, "csv");

  dialog_.choose_path(out / "empty.txt");
  // An empty history still gives a file, holding the header line alone, and the wrong extension of
  // the choice is replaced.
  auto empty = export_history(data_.history(), dialog_).value();
  EXPECT_EQ(empty.path, (out / "empty.csv").string());
  EXPECT_EQ(empty.record_count, 0u);
  EXPECT_EQ(testing::read_file(out / "empty.csv"), "timestamp,text,word_count,duration_seconds,transcription_ms,model,id\n");

  ASSERT_TRUE(record("hello"));
  // A dialog may answer with a URL: the host "localhost" counts as local, %20 becomes a blank, and
  // the extension is accepted in capitals and kept that way.
  dialog_.choose_url("file://localhost" + (out / "with%20space.CSV").string());
  auto r = export_history(data_.history(), dialog_).value();
  EXPECT_EQ(r.path, (out / "with space.CSV").string());
  // Counts the records, not the header line.
  EXPECT_EQ(r.record_count, 1u);
  EXPECT_EQ(export_result_json(r), R"({"path":")" + r.path + R"(","record_count":1})");
}

TEST_F(Statistics, ExportPathChecks) {
  const auto out = dir_.path() / "out";
  std::filesystem::create_directories(out / ".ssh");
  // The usual folder is spelled "autostart"; the capitals show that the refusal does not depend on
  // the case.
  std::filesystem::create_directories(out / ".config" / "AutoStart");
  // The link's target does not exist, so a check that follows the link would find nothing there.
  // The link itself has to be looked at.
  std::filesystem::create_symlink(out / "target.csv", out / "link.csv");
  struct Case {
    std::variant<std::filesystem::path, std::string> choice;
    std::string result;  // the chosen path, or the error text
  };
  // Two less obvious rows: ".csv" is a name without an extension, so one is added and gives
  // ".csv.csv"; and %2F would decode to a path separator inside a file name, so that URL is
  // refused.
  const Case cases[] = {
      {out / "report", (out / "report.csv").string()},
      {out / "report.txt", (out / "report.csv").string()},
      {out / "REPORT.CSV", (out / "REPORT.CSV").string()},
      {out / ".csv", (out / ".csv.csv").string()},
      {out / ".ssh" / "keys.csv", "Selected save folder is not allowed for exports"},
      {out / ".config" / "AutoStart" / "x.csv", "Selected save folder is not allowed for exports"},
      {std::filesystem::path("report.csv"), "Selected path must include a parent directory"},
      {out / "missing" / "r.csv", "Selected save folder does not exist"},
      {out / "link.csv", "Refusing to overwrite a symbolic link"},
      {std::string("https://example.invalid/a.csv"), "Selected save path is not a local filesystem path"},
      {std::string("file://server/share/a.csv"), "Selected save path is not a local filesystem path"},
      {std::string("file://" + (out / "a%2Fb.csv").string()), "Selected save path is not a local filesystem path"},
      {std::string("file://" + (out / "url.csv").string()), (out / "url.csv").string()},
  };
  for (const auto& c : cases) {
    if (auto* p = std::get_if<std::filesystem::path>(&c.choice)) {
      dialog_.choose_path(*p);
    } else {
      dialog_.choose_url(std::get<std::string>(c.choice));
    }
    auto r = pick_export_path(dialog_, "T", "d.csv", "CSV", "csv");
    // Three outcomes in one string: the path, a cancelled dialog (success without a path) or the
    // error text. No case here expects the cancel mark.
    std::string got = r ? (*r ? (*r)->string() : "<cancel>") : r.error().text();
    EXPECT_EQ(got, c.result);
  }
}

TEST_F(Statistics, SaveStatsImage) {
  const auto out = dir_.path() / "out";
  std::filesystem::create_directories(out);
  // The eight signature bytes of a PNG, then three bytes that make no image: the signature is
  // enough to be accepted.
  const std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  // One input is a byte too short for the signature, the other long enough but wrong after its
  // first byte.
  for (auto bad : {std::vector<std::uint8_t>(png.begin(), png.begin() + 7), std::vector<std::uint8_t>(8, 0x89)}) {
    auto r = save_stats_image(data_.history(), dialog_, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Image bytes are not a valid PNG");
  }
  // The bytes are checked before the dialog opens, so the user is not asked for a place for an
  // image that cannot be saved.
  EXPECT_TRUE(dialog_.requests().empty());

  dialog_.cancel();
  // A cancelled dialog gives an empty path as a success.
  EXPECT_EQ(save_stats_image(data_.history(), dialog_, png).value(), "");
  EXPECT_EQ(dialog_.requests().at(0).title, "Save Stats Card");
  EXPECT_EQ(dialog_.requests().at(0).default_file_name, "zandrel-stats-2025-03-14.png");
  EXPECT_EQ(dialog_.requests().at(0).filter_name, "PNG Image");

  dialog_.choose_path(out / "card");
  EXPECT_EQ(save_stats_image(data_.history(), dialog_, png).value(), (out / "card.png").string());
  // The bytes are written as they came, without being encoded again.
  EXPECT_EQ(testing::read_file(out / "card.png"), std::string(png.begin(), png.end()));
}

}  // namespace
}  // namespace zandrel::usage::statistics
