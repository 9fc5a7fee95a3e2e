// The clean-up pipeline: every step the settings record and the option
// store switch on, in one fixed order, on the working image.
//
// The run has a recovery point of its own: an error exit, a user abort at
// a message, an exhausted allocation or the deadline seen at a check
// point ends the run here with the abort flag's value (1 deadline, 2
// anything else), and the page stays as the interrupted step left it.
// Every step builds its new rows aside and swaps them in whole, so that
// page is always complete; the fax header band set aside at the start goes
// back on top on that path too.
//
// The steps are numbered in the order they run (1 the recovery point, 36
// the closing message); the numbers tie the helpers to the places in
// run_steps that call them.
#include "lib/frame/pipeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/base/clock.h"
#include "lib/base/errors.h"
#include "lib/base/memory.h"
#include "lib/base/messages.h"
#include "lib/base/option_registry.h"
#include "lib/objects/black_objects.h"
#include "lib/clean/decode_settings.h"
#include "lib/clean/deskew.h"
#include "lib/clean/despeck.h"
#include "lib/clean/dilate.h"
#include "lib/clean/dot_shading.h"
#include "lib/clean/fax_header.h"
#include "lib/clean/inverse_text.h"
#include "lib/clean/isolated_specks.h"
#include "lib/clean/line_removal.h"
#include "lib/clean/magnify.h"
#include "lib/clean/orientation.h"
#include "lib/clean/pipeline_run.h"
#include "lib/clean/registration.h"
#include "lib/clean/smooth.h"
#include "lib/clean/sub_image_step.h"
#include "lib/clean/white_crop.h"
#include "lib/frame/pipeline_steps.h"
#include "lib/frame/session.h"
#include "lib/frame/settings_listing.h"
#include "lib/frame/working_image.h"
#include "lib/image/model/bitmap_resize.h"
#include "lib/image/model/line_cursor.h"
#include "lib/image/model/rotate.h"
#include "lib/image/model/row_builder.h"
#include "lib/image/model/row_stager.h"
#include "qz40m32.h"

namespace qz {
namespace {

int16_t enhance_handle = -1;
bool running = false;

// Marks the run for its length, however it ends.
class RunningMark {
 public:
  RunningMark() { running = true; }
  ~RunningMark() { running = false; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
};

BitmapHeader* page() { return current_image; }

// The working image made current for the steps that follow: the library's
// header in current_image, every line's cursor at its start.
void commit_working_image() {
  reset_working_pointers();
  line_cursor_rewind_all(current_image);
}

// An export on the handle Enhance works on: the working image goes back to
// the handle for the call (rows with the keep id) and is taken out again
// after it, with whatever the export made of it.
int16_t export_on_current_handle(int16_t (*call)(int16_t)) {
  const int16_t handle = enhance_handle;
  {
    AllocIdScope keep(kKeepId);
    if (working_to_image(handle) != 0) error_exit("\nCANNOT HAND THE IMAGE TO A NESTED CALL");
  }
  const int16_t result = call(handle);
  if (image_to_working(handle, 0) != 0) {
    error_exit("\nCANNOT TAKE THE IMAGE BACK FROM A NESTED CALL");
  }
  return result;
}

// A magnification step that refuses its factor or target is a failure of
// the run: the page stays as it was.
void refuse_magnification() {
  set_last_error(QZ_ERR_BAD_ARGUMENT);
  error_exit("\nMAGNIFICATION OUT OF RANGE");
}

// Scales one axis by a factor of the options: a negative factor also
// scales the resolution. Refuses (failure) a factor that is not a finite
// number or a result outside 1 .. 32767 pixels or a resolution that does
// not fit.
void magnify_axis(double factor, bool horizontal, const MagnifyParams& params) {
  if (factor == 0 || factor == 1) return;
  BitmapHeader* p = page();
  const bool scale_resolution = factor < 0;
  if (scale_resolution) factor = -factor;
  if (!std::isfinite(factor)) refuse_magnification();
  const double size = std::floor((horizontal ? p->width : p->height) * factor);
  if (!(size >= 1 && size <= kMaxPageSide)) {
    msg_level3("\n%s MAGNIFICATION BY %g REFUSED: THE NEW SIZE IS OUTSIDE 1..%d",
               horizontal ? "HORIZONTAL" : "VERTICAL", factor, kMaxPageSide);
    refuse_magnification();
  }
  WorkingState& state = working_state();
  uint16_t& resolution = horizontal ? state.x_resolution : state.y_resolution;
  const double scaled = std::trunc(resolution * factor);
  if (scale_resolution && !(scaled >= 0 && scaled <= 65535)) refuse_magnification();
  const int r = horizontal ? magnify_horizontal(p, factor, params)
                           : magnify_vertical(p, factor);
  if (r != 0) refuse_magnification();
  if (scale_resolution) resolution = static_cast<uint16_t>(scaled);
  msg_level3(horizontal ? "HORZ DONE " : "VERT DONE ");
}

// Steps 25 and 32: the inverse-text correction.
void inverse_text_step(PipelineRun& run, const CleanSettings& s, const OptionValues& options) {
  commit_working_image();
  msg_level2("\nSEEKING INVERSE BANDS ... ");
  fix_white_text(page(), inverse_text_params(s, options), run.despeck);
  check_abort();
}

// Steps 26 and 32: dot shading registers its zones for the despeckle.
void dot_shading_step(PipelineRun& run, const CleanSettings& s, const OptionValues& options) {
  commit_working_image();
  find_shaded_zones(page(), shade_params(s, options, working_state().x_resolution, working_state().y_resolution), run.despeck);
}

// Steps 27 and 32: HFIX and VFIX replace the despeckle sizes.
void despeck_size_options(CleanSettings& s, const OptionValues& options) {
  if (options.has(Opt::kHFIX)) {
    s.despeckhorizontal = static_cast<int>(options.number(Opt::kHFIX, 0));
  }
  if (options.has(Opt::kVFIX)) s.despeckvertical = static_cast<int>(options.number(Opt::kVFIX, 0));
}

// Steps 28 and 32: the whole page registered with the despeckle sizes; a
// negative size protects the strokes in its direction.
void despeck_step(PipelineRun& run, const CleanSettings& s) {
  if (s.despeckhorizontal == 0 && s.despeckvertical == 0) return;
  const int32_t h = std::abs(s.despeckhorizontal);
  const int32_t v = std::abs(s.despeckvertical);
  const int variant = (s.despeckhorizontal < 0 ? 1 : 0) + (s.despeckvertical < 0 ? 2 : 0);
  if (variant != 0) despeck_set_protect(run.despeck, variant);
  BitmapHeader* p = page();
  despeck_add_zone(run.despeck, 0, 0, static_cast<int32_t>(p->width),
                   static_cast<int32_t>(p->height), h, v);
}

// Steps 29, 31 and 32: the despeckle passes over what was registered.
void detailing_step(PipelineRun& run, bool second_horizontal) {
  if (!despeck_requested(run.despeck)) return;
  msg_level2("\nDETAILING ... ");
  commit_working_image();
  despeck_apply(run.despeck, page(), second_horizontal);
  yield_check();
}

// Step 30: the line passes queue the lines they remove in the despeckle
// list; the detailing that follows applies them.
void line_management_step(PipelineRun& run, const CleanSettings& s,
                          const OptionValues& options) {
  commit_working_image();
  run.line_sets = line_sets_from_settings(s);
  bool stopped = false;
  if (s.horzlinemanage != 0) {
    msg_level2("\nHORIZONTAL LINE DETECT ... ");
    const int32_t resolution = working_state().x_resolution;
    stopped = remove_lines(page(), line_removal_params(run.line_sets, options, false, resolution),
                           run.despeck);
  }
  if (s.vertlinemanage != 0 && !stopped) {
    msg_level2("\nVERTICAL LINE DETECT ... ");
    remove_vertical_lines(page(), run.line_sets, options, working_state().y_resolution,
                          run.despeck);
  }
  check_abort();
  commit_working_image();
  check_abort();
}

// Steps 7 and 33: a text of turn codes.
void rotate_option(const char* letters) {
  if (letters) rotate_image(page(), letters);
}

void run_steps(PipelineRun& run, const uint8_t* record, const char* option_text,
               const char* input_name, const char* output_name, const void* memory_in,
               void* memory_out) {
  // Every option word of the run, read once: the steps' parameters come
  // from these values, not from the store.
  const OptionValues options = OptionValues::from_store();

  // 2-4. Settings, deadline, dump.
  run.settings = decode_settings(record, options);
  // The single-operation exports that follow start from what this run
  // decoded.
  clean_settings() = run.settings;
  CleanSettings& s = run.settings;
  deadline_set_from_options();
  ctrl_dump(record, option_text, input_name, output_name,
            static_cast<const MemoryReadSummary*>(memory_in),
            static_cast<const MemoryWriteSummary*>(memory_out));
  check_abort();

  // 5. Resolution overrides.
  WorkingState& state = working_state();
  if (const long n = options.number(Opt::kSET_RES, 0); n > 0 && n <= 65535) {
    state.x_resolution = state.y_resolution = static_cast<uint16_t>(n);
  }
  if (const long n = options.number(Opt::kSET_HRES, 0); n > 0 && n <= 65535) {
    state.x_resolution = static_cast<uint16_t>(n);
  }
  if (const long n = options.number(Opt::kSET_VRES, 0); n > 0 && n <= 65535) {
    state.y_resolution = static_cast<uint16_t>(n);
  }

  // 6. The size the image came in with (read by the save driver's size
  // options); too few lines end the run as a failure (result 2) that
  // names its cause: the page handed in is no page the steps can work on.
  state.original_width = page()->width;
  state.original_height = page()->height;
  page()->transpose_stale = 1;
  if (page()->height < 10) {
    set_last_error(QZ_ERR_BAD_ARGUMENT);
    error_exit("\nINSUFFICIENT IMAGE TO PROCESS");
  }

  // 7-9. Turns before, fax header band.
  rotate_option(options.text(Opt::kTURN));
  if (s.turnbefore != 0) turn_image(page(), s.turnbefore);
  if (options.has(Opt::kQZ_FAXHDR)) {
    faxhdr_set_aside(run.fax_band, page(), faxhdr_params(options, state.y_resolution));
  }

  // 10. Automatic portrait turn.
  if (s.autoportrait != 0) {
    if (options.has(Opt::kOLD_ROTATE)) {
      landscape_step(page(), orientation_params(s, options, state), run.orientation_turns);
    } else if (export_on_current_handle(DetectPortrait) == 2) {
      turn_image(page(), 3);
      run.rotation_count += 3;
    }
    check_abort();
  }

  // 11-12. Crops.
  if (options.has(Opt::kIMCCROP)) {
    export_on_current_handle(ImageBorderCrop);
    check_abort();
  }
  if (options.has(Opt::kQZ_BORDER) || s.cropblack != 0 || options.has(Opt::kQZHCROP) ||
      options.has(Opt::kNEW_CROP) || options.has(Opt::kQZVCROP) || options.has(Opt::kQZ_RMBLOB) ||
      options.has(Opt::kRECTCROP)) {
    black_crop_group(page(), s, options, state);
  }

  // 13. Margin change.
  if (s.changetop != 0 || s.changebottom != 0 || s.changeleft != 0 || s.changeright != 0) {
    msg_level3("\nRE-SIZING by %d,%d,%d,%d", s.changetop, s.changeright, s.changebottom,
               s.changeleft);
    resize_bitmap(page(), s.changetop, s.changeright, s.changebottom, s.changeleft, kWhite);
  } else if (const char* v = options.text(Opt::kRE_SIZE)) {
    int top = 0, right = 0, bottom = 0, left = 0;
    std::sscanf(v, "%d,%d,%d,%d", &top, &right, &bottom, &left);
    msg_level3("\nRE-SIZING to %d,%d,%d,%d", top, right, bottom, left);
    resize_bitmap(page(), top, right, bottom, left, kWhite);
  }

  // 14. The line array made current for the registration and deskew.
  commit_working_image();
  check_abort();

  // 15. Registration choice; the deskew margins start from 0.
  const RegisterParams reg = register_params(s, options, state);
  run.registration_forced = options.has(Opt::kQZ_HREG) || options.has(Opt::kQZ_VREG);
  const bool registering =
      !reg.older_method &&
      (s.horizontalregister != 0 || s.verticalregister != 0 || run.registration_forced);
  if (registering) run.skew_margins = SkewMargins{};
  check_abort();

  // 16-17. Deskew, white crop.
  if (s.textdeskew != 0) {
    msg_level2("\nFINDING SKEW ...");
    if (deskew_page(page(), deskew_params(s, options, state), run.skew_margins) != 0) {
      msg_level2("\nFAILED TO ESTABLISH SKEW");
    }
  }
  if (s.cropwhite != 0) white_crop_step(page(), white_crop_params(s));

  // 18. Automatic upside-down turn.
  if (s.autoupright != 0) {
    if (options.has(Opt::kOLD_ROTATE)) {
      upside_down_step(page(), orientation_params(s, options, state), run.orientation_turns,
                       run.skew_margins);
    } else if (export_on_current_handle(DetectUpright) == 4) {
      turn_image(page(), 2);
      run.rotation_count += 2;
    }
    check_abort();
  }

  // 19. Deskew to a given skew.
  if (options.has(Opt::kQZ_SKEWTO)) {
    const int n = static_cast<int>(options.number(Opt::kQZ_SKEWTO, 0));
    msg_level3("\nDESKEW TO %d REQUESTED", n);
    if (n != 0) deskew_to(page(), n, deskew_params(s, options, state), run.skew_margins);
  }
  check_abort();

  // 20. Margin adjustment.
  if (s.horizontalregister != 0 || s.verticalregister != 0 || run.registration_forced) {
    msg_level2("\nADJUSTING TO MARGINS ...");
    RegisterParams adjust = register_params(s, options, state);
    adjust.skew_margins = run.skew_margins;
    register_run(working_page(), adjust);
    yield_check();
  }
  check_abort();

  // 21-23. Sub-image, dilation and erosion, smoothing.
  if (s.subimage != 0) {
    msg_level2("\nEXTRACTING SUB-IMAGE");
    sub_image_step(page(), sub_image_params(s));
    yield_check();
  }
  if (const DilateParams d = dilate_params(s, options); d.active()) dilate_image(page(), d);
  if (s.smooth != 0) smooth_step(page(), smooth_params(s));
  check_abort();

  // 24-29. Despeckle list, inverse text, dot shading, despeckle.
  despeck_init(run.despeck, page()->width, page()->height);
  check_abort();
  const bool inverse_after = options.has(Opt::kQZINV_AFTER);
  const bool shade_after = options.has(Opt::kQZSHADE_AFTER);
  const bool speck_after = options.has(Opt::kQZSPECK_AFTER);
  if (!inverse_after && s.fixwhitetext != 0) inverse_text_step(run, s, options);
  if (!shade_after && s.deshade != 0) dot_shading_step(run, s, options);
  despeck_size_options(s, options);
  if (!speck_after) despeck_step(run, s);
  detailing_step(run, true);

  // 30-31. Line management.
  if (s.horzlinemanage != 0 || s.vertlinemanage != 0) line_management_step(run, s, options);
  detailing_step(run, false);

  // 32. Second places.
  if (inverse_after && s.fixwhitetext != 0) inverse_text_step(run, s, options);
  {
    IsoSpeckConnectivity connectivity(s.despeckisolated_diagonal != 0);
    isolated_specks(page(), iso_speck_params(s, options));
  }
  if (shade_after && s.deshade != 0) dot_shading_step(run, s, options);
  despeck_size_options(s, options);
  if (speck_after) despeck_step(run, s);
  detailing_step(run, true);
  check_abort();
  commit_working_image();

  // 33. Final geometry.
  if (options.has(Opt::kQZ_DOUBLE)) double_step(page(), double_params(options));
  check_abort();
  rotate_option(options.text(Opt::kTURN2));
  if (s.turnafter != 0) turn_image(page(), s.turnafter);
  if (s.autorevert != 0 || options.has(Opt::kUNROTATE)) {
    OrientationParams revert = orientation_params(s, options, state);
    revert.revert = true;
    revert_orientation(page(), revert, run.orientation_turns);
    const int32_t t = 4 - run.rotation_count % 4;
    if (run.rotation_count != 0 && t != 4) turn_image(page(), t);
  }
  if (options.has(Opt::kOUT_WIDTH)) {
    s.magnifywidth = static_cast<int>(options.number(Opt::kOUT_WIDTH, 0));
  }
  if (options.has(Opt::kOUT_LENGTH)) {
    s.magnifyheight = static_cast<int>(options.number(Opt::kOUT_LENGTH, 0));
  }
  const MagnifyParams magnify = magnify_params(options);
  if (magnify_to_size(page(), s.magnifywidth, s.magnifyheight, magnify) != 0) {
    refuse_magnification();
  }

  // 34. Magnification by factors.
  double h = 0, v = 0;
  h = v = options.decimal(Opt::kQZ_MAG, 0);
  h = options.decimal(Opt::kQZ_HMAG, h);
  v = options.decimal(Opt::kQZ_VMAG, v);
  if (h != 0 || v != 0) msg_level3("\nMAGNIFYING IMAGE...");
  magnify_axis(h, true, magnify);
  magnify_axis(v, false, magnify);

  // 35-36. The fax band back on top, the closing message.
  faxhdr_restore(run.fax_band, page());
  msg_level2("\n");
}

// The recovery path: the fax band goes back on top of the page as it
// stands (a failure there leaves the page without it, still whole).
void restore_band_quietly(FaxBand& band) {
  if (faxhdr_pending(band) == 0) return;
  try {
    faxhdr_restore(band, page());
  } catch (const LongJump&) {
  }
}

}  // namespace

int16_t pipeline_handle() { return enhance_handle; }
void set_pipeline_handle(int16_t handle) { enhance_handle = handle; }

bool pipeline_running() { return running; }

int32_t run_pipeline(const uint8_t* record, const char* options, const char* input_name,
                     const char* output_name, const void* memory_in, void* memory_out) {
  RunningMark mark;
  // What the run keeps between its steps, made here so that the recovery
  // path below still holds it.
  PipelineRun run;
  try {
    run_steps(run, record, options, input_name, output_name, memory_in, memory_out);
    return 0;
  } catch (const LongJump& jump) {
    const int32_t flag = abort_code() != 0 ? abort_code() : (jump.value == 1 ? 1 : 2);
    // A nested export that failed on the way (a user abort at one of its
    // messages) ended the run here: the run's result tells it.
    clear_nested_failure();
    // Put the band back with the flag cleared, so the restore can work.
    clear_abort_state();
    restore_band_quietly(run.fax_band);
    commit_working_image();
    clear_abort_state();
    if (flag == 1) send_quietly(3, "\nClarvex failed!");
    clear_abort_state();
    return flag == 1 ? 1 : 2;
  }
}

// The frame's teardown of the outermost export frees the call's blocks
// (the run's work blocks; the run's own state went with its PipelineRun)
// and the file headers no image holds; the image's own held file header
// went back to its record with the check-in, so the tags of a file still
// reach its save. Here goes what a nested Enhance must not leave to the
// outer call: the deadline and the row builder's run list.
void release_after_enhance() {
  deadline_clear();
  row_builder_release();
}

}  // namespace qz
