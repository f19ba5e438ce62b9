/*
 * Forwards trigger telemetry to the process-wide observability functions and keeps no state.
 */
#include "triggers/services.hpp"

namespace zandrel::triggers {

void ProcessTelemetry::add_breadcrumb(std::string_view category, std::string message, observability::Data data) {
  // The category is a view, so it is copied into a string; message and data are moved on.
  observability::add_breadcrumb_owned(std::string(category), std::move(message), std::move(data));
}

void ProcessTelemetry::report_ux_failure(std::string_view kind, std::string_view category, observability::Tags tags,
                                         observability::Data data) {
  observability::report_ux_failure(kind, category, std::move(tags), std::move(data));
}

}  // namespace zandrel::triggers
