/*
 * Builds the About box from a template written in code, so its controls and captions are set here.
 * The constructor ties three of the buttons to further dialogs, and OnInitDialog fills in the
 * picture and the two text lines, which the template leaves empty.
 */
#include "app/frame/about_box.h"

#include "app/shell/controls.h"
#include "app/shell/system_info.h"
#include "platform/ui/strings.h"

namespace qz::frame {

namespace {

ui::ControlTemplate button(int id, const char* caption) {
  return {id, ui::ControlKind::Button, caption, {0, 0, 50, 14}};
}

}  // namespace

AboutBox::AboutBox(ui::HWND owner)
    : Dialog(ui::DialogTemplate{IDD_ABOUTBOX, "About QZ32", 240, 150,
                                {{IDC_ABOUT_PICTURE, ui::ControlKind::Picture, "", {0, 0, 80, 80}},
                                 {IDC_ABOUT_VERSION, ui::ControlKind::Static, "", {0, 0, 140, 10}},
                                 {IDC_ABOUT_SECOND, ui::ControlKind::Static, "", {0, 0, 140, 20}},
                                 button(IDC_ABOUT_CONTACT, "&Contact..."),
                                 button(IDC_ABOUT_LICENSE, "&License..."),
                                 button(IDC_ABOUT_SYSTEM, "&System Info..."),
                                 button(ui::IDOK, "OK")}},
             owner) {
  // The handlers capture only this and call handle() at the click, so each dialog is given the
  // box's window as it is then.
  on_command(IDC_ABOUT_CONTACT, [this] { app::ContactDialog(handle()).DoModal(); });
  on_command(IDC_ABOUT_LICENSE, [this] { app::LicenseDialog(handle()).DoModal(); });
  // The facts are gathered anew at each click, so a reopened sheet does not show old values.
  on_command(IDC_ABOUT_SYSTEM, [this] { app::SystemInfoSheet(app::gather_system_facts(), handle()).DoModal(); });
}

std::string AboutBox::version_text() {
  // Without string 2012 the line is just "QZ32 Version " with its trailing blank; the check keeps
  // a null pointer out of the std::string.
  const char* version = ui::string_resource(2012);
  return std::string("QZ32 Version ") + (version ? version : "");
}

bool AboutBox::OnInitDialog() {
  Dialog::OnInitDialog();
  // The picture is drawn stretched over the control by whoever shows it.
  if (ui::Control* pic = GetDlgItem(IDC_ABOUT_PICTURE)) pic->bitmap = IDB_ABOUT_PICTURE;
  // A control that is not found is skipped, and the box still opens.
  if (ui::Control* v = GetDlgItem(IDC_ABOUT_VERSION)) v->SetWindowText(version_text());
  if (ui::Control* s = GetDlgItem(IDC_ABOUT_SECOND)) s->SetWindowText("Clean-up of scanned pages and form processing");
  return true;
}

}  // namespace qz::frame
