// What a run takes of the program's document: `DocumentRun` answers the run
// driver's questions from a `CQz32Doc`, copying its settings, option string,
// output and report options at the moment the run asks for them.
#pragma once

#include <string>

#include "app/doc/qz32_doc.h"
#include "app/doc/run_driver.h"

namespace qz::app {

class DocumentRun : public RunDocument {
 public:
  explicit DocumentRun(CQz32Doc& doc) : doc_(doc) {}

  std::string OptionString() const override { return doc_.options(); }
  std::string ProcessingOptions(const std::string& extra) const override { return doc_.ProcessingOptions(extra); }
  SettingsRecord Record() const override { return doc_.record(); }
  RunOutputOptions OutputOptions() const override;
  RunReportOptions ReportOptions() const override;
  int32_t ColorMethod() const override { return doc_.color_method(); }
  // Only a settings file is taken; anything else leaves the document's
  // settings as they were.
  bool OpenSettings(const std::string& path) override;
  bool IsDefaultName(const std::string& path) const override;

 private:
  CQz32Doc& doc_;
};

}  // namespace qz::app
