#include "triggers/services.hpp"

namespace zandrel::triggers {
namespace {

class ProcessTelemetry final : public TriggerTelemetry {
 public:
  void add_breadcrumb(std::string_view category, std::string message, observability::Data data) override {
    observability::add_breadcrumb_owned(std::string(category), std::move(message), std::move(data));
  }
  void report_ux_failure(std::string_view kind, std::string_view category, observability::Tags tags,
                         observability::Data data) override {
    observability::report_ux_failure(kind, category, std::move(tags), std::move(data));
  }
};

}  // namespace

TriggerTelemetry& process_telemetry() {
  static ProcessTelemetry telemetry;
  return telemetry;
}

}  // namespace zandrel::triggers
