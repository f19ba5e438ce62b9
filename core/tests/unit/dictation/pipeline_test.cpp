/*
 * Runs the dictation pipeline from a finished recording to delivered text, against a fake host
 * that supplies the samples, engine, vocabulary, polish service, settings and History.
 * transcribe_and_inject takes the samples, rejects short or quiet ones, transcribes, cleans and
 * optionally enhances the text, and then pastes or copies it. transcribe stops at the text, and
 * polish_last_transcription starts from the newest stored one. Tests change the fixture first, run
 * one of these commands, and then compare its result with the events, keys, clipboard and calls
 * the fakes recorded. Most run on the calling thread; the tests of waiting use a second one.
 */
#include <gtest/gtest.h>

#include <future>

#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "dictation/conditioning.hpp"
#include "dictation/paste_keys.hpp"
#include "fake_host.hpp"

namespace zandrel::dictation::test {
namespace {

using namespace std::chrono_literals;

// Recorded events are compared as the name, a space and the payload, so this is the start of each
// expected notice.
const std::string kNotice = "injection-notice ";

TEST(Pipeline, CaptureTailWait) {
  struct Case {
    const char* what;
    int releases;                           // releases still capturing when the wait begins
    std::optional<std::chrono::milliseconds> done_after;  // when the last one is through; none: never
    bool warned;
  };
  const Case cases[] = {
      {"no release: no wait", 0, std::nullopt, false},
      {"a release through its tail while the pipeline waits", 1, 30ms, false},
      {"two overlapping releases, the last one through", 2, 30ms, false},
      {"a tail that never ends: the wait gives up after 1000 ms", 1, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineFixture f;
    // Counted before the thread starts, so the wait below finds the releases pending however the
    // threads are scheduled.
    for (int i = 0; i < c.releases; ++i) f.tail.add();
    // Ends the pending releases from another thread, as the wait blocks this one. With no
    // done_after it leaves them pending, which is what makes the wait run into its limit.
    std::thread releases([&] {
      if (!c.done_after) return;
      std::this_thread::sleep_for(*c.done_after);
      for (int i = 0; i < c.releases; ++i) f.tail.done();
    });
    log::Capture logs;
    // Real time, not the fixture's fake clock, because the wait is for work on another thread.
    const auto t0 = std::chrono::steady_clock::now();
    wait_capture_tail(f.pipeline);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // Joined before the checks: destroying a thread that is still joinable would end the whole
    // test program.
    releases.join();
    EXPECT_EQ(logs.contains(log::Level::Warn, "Release capture tail still pending after 1000ms; draining buffer anyway"),
              c.warned);
    if (c.warned) {
      EXPECT_GE(waited, 1000ms);
    } else if (c.releases > 0) {
      EXPECT_FALSE(f.tail.pending()) << "returned only once the last release was through";
    } else {
      EXPECT_LT(waited, 1000ms);
    }
  }
}

TEST(Pipeline, RecordingsThatEndBeforeTheEngine) {
  struct Case {
    const char* name;
    std::function<void(PipelineFixture&)> script;
    std::string error;                // empty: success with the empty result
    std::vector<std::string> events;  // names and payloads
  };
  const Case cases[] = {
      {"capture lock poisoned", [](PipelineFixture& f) { f.host.take = {CaptureTake::Kind::Poisoned, "poisoned lock", {}, false}; },
       "Failed to lock audio capture: poisoned lock", {}},
      {"no stream, with the open error", [](PipelineFixture& f) { f.host.take = {CaptureTake::Kind::NoStream, "Device gone", {}, false}; },
       "Device gone", {}},
      {"no stream", [](PipelineFixture& f) { f.host.take = {CaptureTake::Kind::NoStream, "", {}, false}; },
       "Audio capture is unavailable. Check microphone permissions and restart Zandrel.", {}},
      {"no samples after audio arrived", [](PipelineFixture& f) { f.host.take.samples.clear(); }, "No audio recorded", {}},
      {"no samples, silent microphone, nothing to recover",
       [](PipelineFixture& f) {
         // No samples and no callback together mean that the microphone never delivered anything.
         // That leads to the diagnosis and its banner event, where the row above, with a callback
         // seen, gives the plain error alone.
         f.host.take.samples.clear();
         f.host.take.callback_seen = false;
       },
       "No audio reached Zandrel from your microphone. See banner for next steps.",
       {"mic-no-samples " + mic_no_samples_payload()}},
      {"no samples, microphone recovered",
       [](PipelineFixture& f) {
         f.host.take.samples.clear();
         f.host.take.callback_seen = false;
         // With diagnostics and a successful rebuild the microphone works again, so no banner
         // event is sent. This recording is still lost, so the command fails all the same.
         f.host.diagnostics = CaptureDiagnostics{"Mic", std::nullopt, 2500, 0};
         f.host.rebuilds = {{RebuildResult::Kind::Rebuilt, "Mic"}};
         f.host.readiness = {{true, 5}};
       },
       "No audio recorded", {}},
      {"4799 samples are too short", [](PipelineFixture& f) { f.host.take.samples = std::vector<float>(4799, 0.3F); }, "",
       {"transcription-skipped " + skipped_too_short_payload(4799.0F / 16000.0F)}},
      {"too quiet", [](PipelineFixture& f) { f.host.take.samples = tone(1.0, 0.004F); }, "",
       {"transcription-skipped " + skipped_too_quiet_payload(1.0F, rms(tone(1.0, 0.004F)))}},
      {"too quiet, but the gain lifts it", [](PipelineFixture& f) {
         // The same tone was too quiet in the row above. Doubled by the gain, its level goes from
         // 0.004 to 0.008 and passes, which shows that loudness is judged after the gain.
         f.host.take.samples = tone(1.0, 0.004F);
         f.host.config.input_gain = 2.0F;
       }, "", {}},
      {"engine busy", [](PipelineFixture& f) { f.host.engine_busy = "Transcription engine is busy"; }, "Transcription engine is busy", {}},
      {"no engine", [](PipelineFixture& f) { f.host.engine_backend = ""; },
       "No transcription backend loaded. Please select a model or enable cloud mode.", {}},
      {"engine error", [](PipelineFixture& f) { f.host.engine_run = [](std::vector<float>) { return Result<EngineRun>(fail("inference error: boom")); }; },
       "inference error: boom", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    c.script(f);
    auto r = transcribe_and_inject(f.pipeline);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
    // This row is the one that gets as far as a transcript, so it is picked out by its name and
    // leaves the loop early. Renaming the row without changing this text would send it into the
    // checks for empty results below.
    if (std::string(c.name) == "too quiet, but the gain lifts it") {
      EXPECT_EQ(r->final_text, "hello world");
      continue;
    }
    // A skipped recording is a success with a default result, not an error, so a caller has to
    // look at the text to know that nothing was dictated.
    if (r) { EXPECT_EQ(*r, DictationResult{}); }
    EXPECT_EQ(f.event_names(), c.events);
    EXPECT_TRUE(f.keys.sent().empty());
  }
}

// A chord held as the app starts records before the model is in: the dictation waits for the start-up
// load and is transcribed by the engine it installs, through either command.
TEST(Pipeline, ADictationRecordedDuringTheStartUpLoadWaitsForItsEngine) {
  for (const bool inject : {true, false}) {
    SCOPED_TRACE(inject ? "transcribe_and_inject" : "transcribe");
    PipelineFixture f;
    f.host.engine_backend = "";
    f.host.engine_after_startup_load = "local";
    // Both commands are reduced to whether they succeeded, since their result types differ and the
    // point here is that the engine was awaited.
    const bool transcribed = inject ? transcribe_and_inject(f.pipeline).has_value() : transcribe(f.pipeline).has_value();
    EXPECT_TRUE(transcribed);
    EXPECT_EQ(f.host.startup_waits, 1);
    EXPECT_EQ(f.host.engine_sample_counts.size(), 1u);
  }
  // No load running: the dictation fails at once, as before.
  PipelineFixture f;
  f.host.engine_backend = "";
  auto r = transcribe_and_inject(f.pipeline);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "No transcription backend loaded. Please select a model or enable cloud mode.");
  // The wait is asked for here too. With no load in progress it brings no engine, and the usual
  // error follows.
  EXPECT_EQ(f.host.startup_waits, 1);
}

TEST(Pipeline, ExactlyPointThreeSecondsIsTranscribedPaddedAndTrimmed) {
  PipelineFixture f;
  // At 16000 samples a second this is 0.3 s, one sample more than the 4799 skipped above, so the
  // limit itself is long enough.
  f.host.take.samples = std::vector<float>(4800, 0.3F);
  auto r = transcribe_and_inject(f.pipeline);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->final_text, "hello world");
  ASSERT_EQ(f.host.engine_sample_counts.size(), 1u);
  EXPECT_EQ(f.host.engine_sample_counts[0], 4800u + 4800u);  // all loud, kept whole, 300 ms of padding
  EXPECT_EQ(f.keys.sent(), paste_sequence(PasteKeystroke::CtrlV));
}

TEST(Pipeline, EmptyTranscriptsAndTheirStreak) {
  PipelineFixture f;
  f.host.take.samples = tone(0.8);  // under 1 s: "short_or_no_speech"
  f.host.engine_run = [](std::vector<float>) { return Result<EngineRun>(EngineRun{"um", std::nullopt, std::nullopt}); };
  f.host.vocabulary = [](std::string_view) { return std::string(); };  // the vocabulary removes it all
  f.host.busy_calls = {4};  // the third dictation's second lock: the one for the streak event
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    auto r = transcribe_and_inject(f.pipeline);
    ASSERT_TRUE(r.has_value());
    // The engine's own words are kept in raw_text although the vocabulary left nothing to deliver,
    // and the result still names the model.
    EXPECT_EQ(r->raw_text, "um");
    EXPECT_EQ(r->final_text, "");
    EXPECT_EQ(r->model, "tiny.en");
  }
  EXPECT_EQ(f.state.empty_streak.load(), 4u);
  // One event for four empty dictations: it is sent when the streak reaches three, and the fourth
  // only raises the counter. As the engine was locked at that moment, the event says unknown and
  // gives no model.
  EXPECT_EQ(f.event_names(), std::vector<std::string>{"transcription-empty-streak " + empty_streak_payload(3, "unknown", std::nullopt)});
  EXPECT_TRUE(f.host.awaited.empty());  // nothing delivered: no History entry to await

  // A non-empty dictation resets the streak; the event then names the local model.
  f.host.vocabulary = [](std::string_view t) { return std::string(t); };
  ASSERT_TRUE(transcribe_and_inject(f.pipeline).has_value());
  EXPECT_EQ(f.state.empty_streak.load(), 0u);
  f.host.vocabulary = [](std::string_view) { return std::string(); };
  // Drops the first streak's event, so that the comparison below sees the second streak alone.
  f.host.sink.clear();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transcribe_and_inject(f.pipeline).has_value());
  EXPECT_EQ(f.event_names(), std::vector<std::string>{"transcription-empty-streak " + empty_streak_payload(3, "local", "tiny.en")});
}

TEST(Pipeline, TheStreakLogNamesTheModelInItsQuotedForm) {
  // A model name with a quote and a line break stays inside its own quotes on one log line.
  PipelineFixture f;
  f.host.config.model = "my \"tiny\"\nmodel";
  f.host.take.samples = tone(0.8);
  f.host.vocabulary = [](std::string_view) { return std::string(); };
  log::Capture logs;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transcribe_and_inject(f.pipeline).has_value());
  // In a raw string the backslash and the n are two characters, so this expects the escaped form
  // in the log and not a real line break.
  EXPECT_TRUE(logs.contains(R"(Empty-transcription streak reached 3 — emitting nudge (local/Some("my \"tiny\"\nmodel")))"));
}

TEST(Pipeline, AutoEnhance) {
  // The limit falls just after the space: 4999 letters and the space make the 5000 characters
  // sent, and the 1000 letters b are kept back.
  const std::string long_text = std::string(4999, 'a') + " " + std::string(1000, 'b');  // 6000 characters
  struct Case {
    const char* name;
    std::string transcript;
    // A null function leaves the fake host without an answer, and the request fails with the
    // sign-in message that the last row expects.
    std::function<Result<std::string>(std::string_view, std::string_view)> polish;
    // For the long text the answer is joined to the part kept back with a space between them,
    // although that space was in the part sent and the answer has none at its end.
    std::string delivered;
    std::size_t sent_chars;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"success", "make this a prompt", [](std::string_view, std::string_view) { return Result<std::string>("  A prompt.\n"); },
       "A prompt.", 18, {}},
      {"the text past 5000 characters is kept", long_text,
       [](std::string_view, std::string_view) { return Result<std::string>("POLISHED"); },
       "POLISHED " + std::string(1000, 'b'), 5000, {}},
      {"only whitespace", "text", [](std::string_view, std::string_view) { return Result<std::string>(" \n\t"); }, "text", 4,
       {kNotice + notice_payload("auto_enhance_failed",
                                 "Enhance Prompt failed (Enhance Prompt returned no text) — pasted your original dictation")}},
      {"request fails", "text", nullptr, "text", 4,
       {kNotice + notice_payload("auto_enhance_failed", "Enhance Prompt failed (Sign in to use Polish) — pasted your original dictation")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    f.host.config.auto_enhance_prompt = true;
    const std::string transcript = c.transcript;
    f.host.engine_run = [transcript](std::vector<float>) { return Result<EngineRun>(EngineRun{transcript, std::nullopt, std::nullopt}); };
    f.host.polish = c.polish;
    auto r = transcribe_and_inject(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // Enhancement changes final_text alone; raw_text keeps the dictation, so the user's own words
    // are not lost when the service rewrites them.
    EXPECT_EQ(r->raw_text, c.transcript);
    EXPECT_EQ(r->final_text, c.delivered);
    EXPECT_EQ(f.clipboard.content(), c.delivered);
    ASSERT_EQ(f.host.polish_inputs.size(), 1u);
    EXPECT_EQ(f.host.polish_inputs[0].size(), c.sent_chars);
    // A failed enhancement does not fail the dictation. The original text is delivered, and the
    // notice is the sole sign of the failure.
    EXPECT_EQ(f.event_names(), c.events);
  }
}

// Engines and the maker's service return text we do not control; the target may be a terminal, where
// ESC[201~ ends a bracketed paste and what follows runs as typed. What is pasted, what History gets (both
// texts of the result) and what the transcript-only command answers carry none of it.
TEST(Pipeline, ControlCharactersNeverReachTheTarget) {
  // ESC, BEL, BS, DEL, a C1 CSI, a right-to-left override and isolate, CR; the right-to-left mark stays.
  const std::string hostile = "ls\x1b[201~\x07; rm\b\x7f \xc2\x9b" "\xe2\x80\xae" "evil" "\xe2\x81\xa6"
                              " ok\xe2\x80\x8f\r\n\tnext";
  // Only the control characters go: the visible remainder of the escape, [201~, stays as harmless
  // text, and CR LF becomes one LF. The hostile literal is split after the override's bytes
  // because a hex escape would otherwise swallow the e of the next word.
  const std::string clean = "ls[201~; rm evil ok\xe2\x80\x8f\n\tnext";
  struct Case {
    const char* name;
    const char* backend;
    bool enhance;
  };
  // The third case passes the hostile text through two sources, the engine and then the service,
  // so cleaning just the engine's answer would not be enough.
  for (const Case c : {Case{"local engine", "local", false}, Case{"cloud engine", "cloud", false},
                       Case{"cloud engine, rewritten by the service", "cloud", true}}) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    f.host.engine_backend = c.backend;
    f.host.config.auto_enhance_prompt = c.enhance;
    f.host.engine_run = [&](std::vector<float>) { return Result<EngineRun>(EngineRun{hostile, std::nullopt, std::nullopt}); };
    // The service answers with what it was sent, controls put back in.
    f.host.polish = [&](std::string_view, std::string_view) { return Result<std::string>(hostile); };
    auto r = transcribe_and_inject(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->raw_text, clean);
    EXPECT_EQ(r->final_text, strings::trim_white_space(clean));
    EXPECT_EQ(f.clipboard.content(), r->final_text);
    if (c.enhance) {
      ASSERT_EQ(f.host.polish_inputs.size(), 1u);
      // The service gets the text after cleaning, so control characters from the engine do not
      // leave the machine.
      EXPECT_EQ(f.host.polish_inputs[0], clean);
    }
  }
  {
    SCOPED_TRACE("nothing but controls: an empty transcript, nothing pasted");
    PipelineFixture f;
    // Cleaning can empty a transcript. It must then count as an empty dictation and not be pasted
    // as a string of length zero.
    f.host.engine_run = [](std::vector<float>) { return Result<EngineRun>(EngineRun{"\x1b\x07\x08", std::nullopt, std::nullopt}); };
    auto r = transcribe_and_inject(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->final_text, "");
    EXPECT_TRUE(f.keys.sent().empty());
  }
  {
    SCOPED_TRACE("the transcript-only command");
    PipelineFixture f;
    f.host.engine_run = [&](std::vector<float>) { return Result<EngineRun>(EngineRun{hostile, std::nullopt, std::nullopt}); };
    auto r = transcribe(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, clean);
  }
  {
    SCOPED_TRACE("the polish of the last transcript");
    PipelineFixture f;
    f.host.last_text = std::optional<std::string>("ls");
    f.host.polish = [&](std::string_view, std::string_view) { return Result<std::string>(hostile); };
    // This command takes its target from the window in front, so one has to be there for the
    // paste.
    f.windows.set_foreground(kEditor);
    auto r = polish_last_transcription(f.pipeline, "standard");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->text, strings::trim_white_space(clean));
    EXPECT_EQ(f.clipboard.content(), r->text);
    // The entry added to History is the cleaned text, the same as was pasted, so copying it from
    // there later brings no controls back.
    ASSERT_EQ(f.host.history.size(), 1u);
    EXPECT_EQ(f.host.history[0].first, r->text);
  }
}

// A dictionary entry is text we do not vouch for either: typed, accepted from a suggestion or copied in
// with a vocabulary file, its replacement may end a terminal's bracketed paste. It is cleaned after it
// is applied, on every road the text takes out.
TEST(Pipeline, DictionaryReplacementsAreCleanedAfterTheyAreApplied) {
  // Plays a dictionary entry that turns the word tone into hostile text; a text without that word
  // comes back unchanged. The local string hides the helper function of the same name within this
  // lambda.
  const auto hostile_entry = [](std::string_view text) {
    std::string out(text);
    const std::string tone = "tone";
    if (auto at = out.find(tone); at != std::string::npos)
      out.replace(at, tone.size(), "T\x1b[201~ONE\x07\xe2\x80\xae done\rX \xe2\x1b\x80\xae");
    return out;
  };
  const std::string spoken = "hello from the tone bundle.";
  // The lone CR becomes a line break. Near the end an ESC splits the bytes e2 80 ae: removing it
  // first would join them into a right-to-left override, so the three stray bytes must each become
  // U+FFFD instead.
  const std::string clean = "hello from the T[201~ONE done\nX \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd bundle.";
  struct Case {
    const char* name;
    bool copy_mode;
    bool enhance;
  };
  for (const Case c : {Case{"pasted", false, false}, Case{"copy-to-clipboard mode", true, false},
                       Case{"sent to Enhance Prompt, which fails", false, true}}) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    f.host.config.dictionary_enabled = true;
    f.host.config.copy_to_clipboard = c.copy_mode;
    // No polish answer is set in this test, so the enhancing case fails at the service and falls
    // back to the text from the dictionary, which must be the cleaned one.
    f.host.config.auto_enhance_prompt = c.enhance;
    f.host.vocabulary = hostile_entry;
    f.host.engine_run = [&](std::vector<float>) { return Result<EngineRun>(EngineRun{spoken, std::nullopt, std::nullopt}); };
    auto r = transcribe_and_inject(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // raw_text is the transcript before the dictionary, so none of the replacement shows in it.
    EXPECT_EQ(r->raw_text, spoken);
    EXPECT_EQ(r->final_text, clean);
    EXPECT_EQ(f.clipboard.content(), clean);
    if (c.enhance) {
      ASSERT_EQ(f.host.polish_inputs.size(), 1u);
      // Cleaning has to come before the request as well as before the paste, or the service would
      // receive the raw replacement.
      EXPECT_EQ(f.host.polish_inputs[0], clean);
    }
  }
  {
    SCOPED_TRACE("the transcript-only command");
    PipelineFixture f;
    f.host.config.dictionary_enabled = true;
    f.host.vocabulary = hostile_entry;
    f.host.engine_run = [&](std::vector<float>) { return Result<EngineRun>(EngineRun{spoken, std::nullopt, std::nullopt}); };
    auto r = transcribe(f.pipeline);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The command that pastes nothing applies the dictionary too, so its answer needs the same
    // cleaning before a caller uses it.
    EXPECT_EQ(*r, clean);
  }
}

TEST(Pipeline, DeliveryOutcomes) {
  struct Case {
    const char* name;
    std::function<void(PipelineFixture&)> script;
    std::string error;
    std::vector<std::string> events;
    // The widget is hidden for a paste and surfaced afterwards, even when the paste fails. Copy
    // mode needs no other window in front, so its rows expect no calls at all.
    std::vector<std::string> widget;
    // Filled when the injection itself reports an error. A fallback that leaves the text on the
    // clipboard is a success and writes no hand-off.
    std::vector<std::string> handed_off;
  };
  const std::string copied = kNotice + notice_payload("copied_to_clipboard", "Transcript copied to clipboard — press Ctrl+V / Cmd+V to paste");
  const Case cases[] = {
      {"pasted", nullptr, "", {}, {"hide", "surface"}, {}},
      {"widget stays hidden when both settings are on",
       [](PipelineFixture& f) { f.host.config.auto_hide_overlay_when_idle = true; }, "", {}, {"hide"}, {}},
      {"overlay off and auto-hide on: re-shown",
       [](PipelineFixture& f) {
         // With the overlay off the widget comes back after the paste even though auto-hide is on;
         // it stays hidden only when both settings are on.
         f.host.config.show_overlay = false;
         f.host.config.auto_hide_overlay_when_idle = true;
       },
       "", {}, {"hide", "surface"}, {}},
      {"no target: clipboard with the notice", [](PipelineFixture& f) { f.target.saved = 0; }, "",
       {kNotice + notice_payload("foreground_restore_failed",
                                 "Couldn't switch focus to your app - text copied to clipboard, press Ctrl+V / Cmd+V to paste")},
       {"hide", "surface"}, {}},
      // A failure once the transcript exists still ends with the text (the windows keep it in History)
      // and a notice that says what went wrong and where the text is.
      {"injection error: hand-off file, the text and a notice", [](PipelineFixture& f) { f.keys.cut_next_call(0); }, "",
       {kNotice + notice_payload("injection_failed",
                                 "Failed to send all input events - text copied to clipboard, press Ctrl+V / Cmd+V to "
                                 "paste — your dictation is kept in History")},
       {"hide", "surface"}, {"hello world"}},
      {"a clipboard that reads back other text", [](PipelineFixture& f) { f.clipboard.rewrite_with("theirs"); }, "",
       {kNotice + notice_payload("injection_failed",
                                 "Clipboard did not contain injected text after 250ms (clipboard held 6 chars, expected "
                                 "11 chars) — your dictation is kept in History")},
       {"hide", "surface"}, {"hello world"}},
      // Another program took the clipboard over and does not answer: the clipboard is its, not ours, so
      // the notice sends the user to History, not to Ctrl+V.
      {"a read-back that cannot finish: not pasted, the text in History",
       [](PipelineFixture& f) { f.clipboard.fail_reads(Error("no answer from the clipboard owner", ErrorKind::Timeout)); },
       "",
       {kNotice + notice_payload("clipboard_only",
                                 "Another app took over the clipboard, so nothing was pasted - your dictation is kept "
                                 "in History")},
       {"hide", "surface"}, {}},
      {"a window that does not read the paste", [](PipelineFixture& f) { f.keys.leave_next_unread(); }, "",
       {kNotice + notice_payload("clipboard_only",
                                 "Your app didn't take the paste in time - text copied to clipboard and kept in History, "
                                 "press Ctrl+V / Cmd+V to paste")},
       {"hide", "surface"}, {}},
      {"microphone lost mid-recording: the part before it is pasted, with the notice",
       [](PipelineFixture& f) { f.host.take.input_lost = true; }, "",
       {kNotice + notice_payload("microphone_lost", "Microphone lost during the recording — only the part before it was kept")},
       {"hide", "surface"}, {}},
      {"copy mode", [](PipelineFixture& f) { f.host.config.copy_to_clipboard = true; }, "", {copied}, {}, {}},
      {"copy mode with a failed enhancement: two notices",
       [](PipelineFixture& f) {
         // Both notices are expected, in the order in which things happen: first the failed
         // enhancement, then the copy of the original text.
         f.host.config.copy_to_clipboard = true;
         f.host.config.auto_enhance_prompt = true;
       },
       "",
       {kNotice + notice_payload("auto_enhance_failed", "Enhance Prompt failed (Sign in to use Polish) — pasted your original dictation"),
        copied},
       {}, {}},
      {"copy mode fails", [](PipelineFixture& f) {
         f.host.config.copy_to_clipboard = true;
         // Uses up the six attempts at setting the clipboard. The dictation still succeeds with
         // its text, and the notice points to History because the clipboard does not have it.
         f.clipboard.fail_sets(6, Error("held"));
       },
       "",
       {kNotice + notice_payload("clipboard_copy_failed",
                                 "Failed to copy transcript to clipboard: Failed to set clipboard after 6 attempts: held "
                                 "— your dictation is kept in History")},
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    if (c.script) c.script(f);
    auto r = transcribe_and_inject(f.pipeline);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->final_text, "hello world");
      EXPECT_EQ(r->model, "tiny.en");
      // However it was delivered, its History entry is awaited, with the recording's length.
      ASSERT_EQ(f.host.awaited.size(), 1u);
      // The whole result is compared, so the History entry waited for is that of this very
      // dictation and not just the newest one.
      EXPECT_EQ(f.host.awaited[0].first, *r);
      EXPECT_EQ(f.host.awaited[0].second, 2u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(f.event_names(), c.events);
    EXPECT_EQ(f.host.widget_calls, c.widget);
    EXPECT_EQ(f.handed_off, c.handed_off);
  }
}

// The user pressed again before this dictation was delivered: the next recording saved its window and
// its chord is held. The paste waits for the release (held keys would turn Ctrl+V into another
// shortcut), goes to the window saved for this dictation, and leaves the newer one's saved.
TEST(Pipeline, ADictationDeliveredDuringTheNextRecordingWaitsForItsChordAndKeepsItsWindow) {
  PipelineFixture f;
  // Another window is in front from the start, so the paste can reach the saved one only by
  // activating it, which the activations list then shows.
  f.windows.set_foreground(kOther);
  WorkLatch held;
  f.pipeline.chord_held = &held;
  held.add();
  // Plays the start of the next recording at the point where it hurts: the saved window is
  // replaced and the count of saves raised while this text is still being transcribed. The
  // pipeline must already hold its own copy of the target.
  f.host.engine_run = [&](std::vector<float>) -> Result<EngineRun> {
    f.target.saved = kOther;  // the next recording's start, while this one is transcribed
    f.target.saves.fetch_add(1);
    return EngineRun{"hello world", std::nullopt, std::nullopt};
  };
  // Declared last, so it is destroyed first: the future from std::async blocks until the task
  // ends, which keeps the fixture and the latch alive while the other thread uses them.
  auto dictated = std::async(std::launch::async, [&] { return transcribe_and_inject(f.pipeline); });
  // The checks made while the chord is held do not stop the test, so held.done() below is reached
  // even if they fail and the other thread can finish.
  EXPECT_EQ(dictated.wait_for(50ms), std::future_status::timeout) << "pasted while the chord was held";
  EXPECT_TRUE(f.keys.sent().empty());
  held.done();
  ASSERT_TRUE(dictated.get());
  // Exactly one activation, of the window saved for this dictation; the newer recording's window
  // must not be brought forward instead.
  EXPECT_EQ(f.windows.activations(), (std::vector<WindowId>{kEditor}));
  EXPECT_FALSE(f.keys.sent().empty());
  EXPECT_EQ(f.target.saved.load(), kOther) << "the newer recording lost its window";
}

// The next recording's start reached the core before this dictation's take (a page that kept up late):
// the window saved is the newer recording's as well, and stays saved for it after this paste.
TEST(Pipeline, ADictationTakenAfterTheNextStartLeavesTheWindowSavedForIt) {
  PipelineFixture f;
  // Tells the pipeline at the take that a newer recording has begun. Delivery normally empties the
  // target, and this flag is what makes it leave the window in place.
  f.host.take.newer_started = true;
  ASSERT_TRUE(transcribe_and_inject(f.pipeline));
  EXPECT_EQ(f.windows.activations(), (std::vector<WindowId>{kEditor}));
  EXPECT_FALSE(f.keys.sent().empty());
  EXPECT_EQ(f.target.saved.load(), kEditor) << "the newer recording lost its window";
}

TEST(Pipeline, CloudModelLabelAndTimingLine) {
  PipelineFixture f;
  f.host.engine_backend = "cloud";
  f.host.config.cloud_provider = "groq";
  f.host.engine_run = [&f](std::vector<float>) {
    // Time passes only inside the engine call, so the measured duration is exactly 1234 ms. The
    // service's own figure, 321, is logged beside it and does not replace it.
    f.clock.advance(1234ms);
    return Result<EngineRun>(EngineRun{"hi", "en", 321});
  };
  log::Capture logs;
  auto r = transcribe_and_inject(f.pipeline);
  ASSERT_TRUE(r.has_value());
  // For a cloud engine the label follows the provider setting and not the local model's name.
  EXPECT_EQ(r->model, "Whisper Large v3 (Groq)");
  EXPECT_EQ(r->transcription_ms, 1234u);
  EXPECT_TRUE(logs.contains("Transcription took 1234ms (model: Whisper Large v3 (Groq), backend: cloud, server_ms: Some(321))"));
}

// The transcript-only command makes none of the checks on length and loudness, and it recovers no
// microphone, sends no event and leaves the empty streak alone. The checks after the call hold it
// to that for failures as well as successes.
TEST(Pipeline, TranscriptOnly) {
  struct Case {
    const char* name;
    std::function<void(PipelineFixture&)> script;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"a 0.1 s recording is transcribed as captured", [](PipelineFixture& f) { f.host.take.samples = tone(0.1, 0.0001F); },
       std::string("hello world")},
      {"no samples and a dead callback: no recovery",
       [](PipelineFixture& f) {
         f.host.take.samples.clear();
         f.host.take.callback_seen = false;
       },
       fail("No audio recorded")},
      {"empty engine text is returned as is",
       [](PipelineFixture& f) { f.host.engine_run = [](std::vector<float>) { return Result<EngineRun>(EngineRun{}); }; },
       std::string()},
      {"no engine", [](PipelineFixture& f) { f.host.engine_backend = ""; },
       fail("No transcription backend loaded. Please select a model or enable cloud mode.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    c.script(f);
    auto r = transcribe(f.pipeline);
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) { EXPECT_EQ(*r, *c.expected); }
    else { EXPECT_EQ(r.error().text(), c.expected.error().text()); }
    EXPECT_EQ(f.host.diagnostics_calls, 0);
    EXPECT_TRUE(f.host.sink.events().empty());
    EXPECT_EQ(f.state.empty_streak.load(), 0u);
    // The engine gets exactly the captured samples, neither trimmed nor padded, unlike the 4800
    // that became 9600 for the pasting command. Rows that fail or give no text are left out, as a
    // failed one may have no engine call to index.
    if (r && !r->empty()) { EXPECT_EQ(f.host.engine_sample_counts[0], f.host.take.samples.size()); }
  }
}

TEST(Pipeline, PolishOfTheLastTranscript) {
  struct Case {
    const char* name;
    std::string mode;
    Result<std::optional<std::string>> last;
    std::function<void(PipelineFixture&)> script;
    Result<PolishResult> expected;
    std::size_t history_entries;
  };
  // Longer than the 5000 characters sent to the service. Here the answer alone is the result,
  // while automatic enhancement appends the part that was not sent.
  const std::string long_text(7000, 'x');
  const Case cases[] = {
      {"capitalised mode", "Standard", std::optional<std::string>("t"), nullptr, fail("Unknown polish mode: Standard"), 0},
      {"empty history", "standard", std::optional<std::string>{}, nullptr,
       fail("Nothing to polish yet — dictate something first"), 0},
      {"blank newest entry", "standard", std::optional<std::string>("   "), nullptr,
       fail("Nothing to polish yet — dictate something first"), 0},
      {"whitespace answer", "prompt", std::optional<std::string>("t"),
       [](PipelineFixture& f) { f.host.polish = [](std::string_view, std::string_view) { return Result<std::string>("  "); }; },
       fail("Enhance Prompt returned no text — please try again"), 0},
      {"pasted", "standard", std::optional<std::string>(long_text), nullptr, PolishResult{"Polished.", "injected"}, 1},
      {"left on the clipboard", "standard", std::optional<std::string>("t"),
       [](PipelineFixture& f) {
         f.target.saved = 0;
         f.windows.set_foreground(kOurs);  // the capture keeps the empty target
       },
       PolishResult{"Polished.", "clipboard"}, 1},
      {"injection error: hand-off, no history", "standard", std::optional<std::string>("t"),
       [](PipelineFixture& f) { f.keys.cut_next_call(0); },
       fail("Failed to send all input events - text copied to clipboard, press Ctrl+V / Cmd+V to paste"), 0},
      {"history failure is only logged", "standard", std::optional<std::string>("t"),
       [](PipelineFixture& f) { f.host.history_error = "disk full"; }, PolishResult{"Polished.", "injected"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineFixture f;
    f.host.last_text = c.last;
    // Set before the row's script runs, so that a row can put its own answer in place of this one.
    // The white space around the word must be gone from the result.
    f.host.polish = [](std::string_view, std::string_view) { return Result<std::string>("\n Polished. "); };
    f.windows.set_foreground(kEditor);
    if (c.script) c.script(f);
    auto r = polish_last_transcription(f.pipeline, c.mode);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? "" : r.error().text());
    if (r) { EXPECT_EQ(*r, *c.expected); }
    else { EXPECT_EQ(r.error().text(), c.expected.error().text()); }
    // An entry is added once the text has been pasted or left on the clipboard. A failed injection
    // adds none, and a failure to store it does not undo the success.
    EXPECT_EQ(f.host.history.size(), c.history_entries);
    if (!f.host.polish_inputs.empty()) { EXPECT_LE(f.host.polish_inputs[0].size(), 5000u); }
  }
}

TEST(Pipeline, TextHelpers) {
  const std::string multi = "é";  // two bytes
  std::string text;
  // Makes 5001 characters in 10002 bytes, so a cut that counted bytes, or split a character, would
  // not give the 10000 expected below.
  for (int i = 0; i < 5001; ++i) text += multi;
  EXPECT_EQ(utf8::first_chars(text, 5000).size(), 10000u);
  // A text of exactly 5000 characters comes back whole, so the limit is inclusive.
  EXPECT_EQ(utf8::first_chars(text.substr(0, 10000), 5000).size(), 10000u);
  // Trimming covers Unicode white space, here a no-break space, an ideographic space and a
  // paragraph separator, not just the ASCII kinds.
  EXPECT_EQ(strings::trim_white_space("\u00a0\u3000 text\t\u2029"), "text");
  EXPECT_EQ(strings::trim_white_space(" \n "), "");
}

}  // namespace
}  // namespace zandrel::dictation::test
