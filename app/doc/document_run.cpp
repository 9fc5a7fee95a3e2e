/*
 * Answers a run's questions from the document, turning its integer report switches into flags
 * where any nonzero value means on.
 */
#include "app/doc/document_run.h"

#include <sys/stat.h>

namespace qz::app {

RunOutputOptions DocumentRun::OutputOptions() const { return doc_.CopyOutputOptions(); }

RunReportOptions DocumentRun::ReportOptions() const {
  // One copy feeds every field below, so they all describe the same moment.
  const qz::app::ReportOptions o = doc_.CopyReportOptions();
  RunReportOptions r;
  r.image_report = o.image_to_file != 0;
  r.common_report = o.session_to_file != 0;
  r.image_every_level = o.image_all != 0;
  r.common_every_level = o.session_all != 0;
  r.show_every_level = o.display_all != 0;
  r.timing = o.timing != 0;
  // The report page has no quiet switch: only a batch job sets it.
  r.quiet = false;
  r.common_file = o.session_file;
  r.image_extension = o.image_extension;
  return r;
}

bool DocumentRun::OpenSettings(const std::string& path) {
  struct stat st {};
  // Both checks come before the document is touched; a missing path returns false without its kind
  // being asked.
  if (::stat(path.c_str(), &st) != 0 || document_kind(path) != kDocSettings) return false;
  return doc_.OnOpenDocument(path);
}

bool DocumentRun::IsDefaultName(const std::string& path) const {
  // The match is exact: a directory in front of the default name makes it false.
  return path.empty() || path == CQz32Doc::kDefaultName;
}

}  // namespace qz::app
