// Wrappers of the dictation commands. All three are asynchronous and instrumented: each runs its body on
// the task-pool worker that runs the task, under observability::instrument_command, so a crash inside the
// body becomes the error text "{command}: panicked: {message}" and every failure leaves one report. A
// decoding failure is answered before the instrumented run starts and is not reported.
//
// The bodies reach the capture, the engine holder, the account service and the settings through the one
// dictation pipeline; a missing pipeline is answered under the name of the first shared state the
// command takes.

#include <string>

#include "commands/answer.hpp"
#include "commands/args.hpp"
#include "commands/wrappers_by_area.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/records.hpp"
#include "observability/observability.hpp"

namespace zandrel::commands {
namespace {

using dictation::Pipeline;
using observability::instrument_command;

Result<Pipeline*> pipeline_of(const Services& s, const Request& r, std::string_view first_state) {
  return lookup(s.dictation, first_state, r.name());
}

std::string transcript_answer(const std::string& text) { return json_text(text); }
std::string dictation_answer(const dictation::DictationResult& v) { return dictation::to_json(v); }
std::string polish_answer(const dictation::PolishResult& v) { return dictation::to_json(v); }

void transcribe(const Services& s, Request& r) {
  ZN_ARG(r, Pipeline * p, pipeline_of(s, r, "audioCapture"));
  answer_result(r, instrument_command("transcribe", [p] { return dictation::transcribe(*p); }), transcript_answer);
}

void transcribe_and_inject(const Services& s, Request& r) {
  ZN_ARG(r, Pipeline * p, pipeline_of(s, r, "audioCapture"));
  answer_result(r, instrument_command("transcribe_and_inject", [p] { return dictation::transcribe_and_inject(*p); }),
                dictation_answer);
}

void polish_last_transcription(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::string mode, args.text("mode"));
  ZN_ARG(r, Pipeline * p, pipeline_of(s, r, "authService"));
  answer_result(r,
                instrument_command("polish_last_transcription",
                                   [p, &mode] { return dictation::polish_last_transcription(*p, mode); }),
                polish_answer);
}

}  // namespace

void add_dictation_wrappers(WrapperTable& t) {
  t[index_of("transcribe")] = transcribe;
  t[index_of("transcribe_and_inject")] = transcribe_and_inject;
  t[index_of("polish_last_transcription")] = polish_last_transcription;
}

}  // namespace zandrel::commands
