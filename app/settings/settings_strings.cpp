/*
 * Turns a numeric id into text for the settings editors. A lookup scans a built-in table first
 * and, on a miss, passes a positive id to the platform's string resources, so both sources share
 * one range of ids in which the table wins. settings_string gives the raw pointer, which can be
 * null, and settings_text builds on it to give an owned string that is empty in that case. The
 * code here keeps no changing state and needs no set-up call of its own.
 */
#include "app/settings/settings_strings.h"

#include "platform/ui/strings.h"

namespace qz::app {
namespace {

// Both members are plain constants, which lets kStrings be constexpr: the table is part of the
// program's constant data, needs no start-up code, and can be read from static initializers
// elsewhere or from several threads without a lock. A member that allocates at run time, such as a
// std::string holding these long texts, would break that declaration. A row needs both values,
// since one with the text left out would hold a null pointer, and settings_string would return
// that null without trying the resources.
struct Entry {
  // The number callers pass in, and the same number that goes to ui::string_resource when no row
  // matches. Gaps are allowed: 565 and 567 have rows and 566 has none, so 566 is looked up in the
  // resources. Keep ids unique, because the scan stops at the first match and a second row with
  // the same id could not be reached. Equal texts may stand under different ids, as 586 and 691
  // do, so a change of wording may have to be made in both rows.
  int id;
  // Points to a literal that lasts for the whole run, so it must not be freed or written through.
  // Treat it as data and not as a format: 624 contains percent signs, as in "1% skew", which a
  // printf-style call would take for conversions. The degree sign in 648 and 651 takes two bytes
  // in UTF-8, so the byte count can exceed the number of characters shown. Figures such as
  // "Default is 20" in 588 are typed in, not taken from a setting, so they must be edited by hand
  // when a default changes.
  const char* text;
};

// The settings editors' strings, sorted by id: questions, messages, page
// overviews and the help of each control.
constexpr Entry kStrings[] = {
    {343, "The current magnification values will be erased.  Do you want to continue?"},
    {425, "The current resize values will be erased.  Do you want to continue?"},
    {535, "Use these settings to perform automatic image rotation. Clarvex will attempt to recognize the orientation of the image and adjust to the proper orientation."},
    {562, "If selected, Clarvex will attempt to adjust rotational distortion into white space between letters. De-Skew takes longer with this option."},
    {563, "Intelligent Crop can be used to automatically remove thick black or white borders from an image."},
    {564, "Custom grow erode string option: Composed of: h# for horizontal erode, H# for horizontal growth, v# for vertical erode, V# for vertical growth (# means magnitude of growth or erosion). Operations are performed in order from left to right. Example: V2H2v1h1"},
    {565, "Automatically straightens skewed (crooked) images on the page. Seeks out either text or horizontal lines to establish the amount of skew and then corrects by rotating image."},
    {567, "Check to enable De-Speck."},
    {568, "Removes noise horizontally. Set to the width of larger specks.  For protective noise removal (that will not remove thin lines/letters), check the Horizontal Protection box. Only use protective de-speck if needed, it is much slower."},
    {569, "Tweaks the horizontal component of the automated dot sizing function. Set higher if some dots survive dot shading removal. For example, a value of 2 will remove dots 2 pixels wider than usual. Set to -1 or -2 if text is being degraded."},
    {571, "Maximum thickness in pixels of any dots in a shaded area. Increase to find larger dots. Decrease to prevent removal of small text."},
    {572, "Smallest expected vertical thickness of any dot shaded area. Set higher to reduce false detects. Set lower to catch thinner zones of shading. The default value is 75 pixels (1/4\" at 400 dpi)."},
    {573, "Smallest expected horizontal width of any dot shaded area. Set higher to reduce false detects. Set lower to catch thinner zones of shading. The default is 300 pixels (1\" at 300 dpi)."},
    {574, "Protect characters from removal damage. Options are no protection, protection against horizontal cuts, protection against vertical cuts, or protection against all cuts."},
    {575, "Turn protection on or off for Horizontal De-Speck. Isolated De-Speck is superior for protective De-Specking."},
    {576, "Turn protection on or off for Vertical De-Speck.  Isolated De-Speck is superior for protective De-Specking."},
    {577, "Produces a report of the pixel locations of any dot shaded zones. All locations are in pixels. The report has the following format: SHADE:LINES 22 TO 118, COLUMNS 21 TO 1060, SIZE 4."},
    {578, "Turn Dot Shading Removal on or off. Dot Shading Removal removes dot shading from text. Makes OCR much more accurate. Reduces the size of image files with shading. Dot Shading Removal takes more time than De-Speck."},
    {579, "Removes noise vertically. Only use if Horizontal De-Speck does not work .Set to the height of larger specks.  For protective speck removal check the Vertical Protection box. Protection is time consuming."},
    {580, "Tweaks the vertical component of the automated dot sizing function. Set higher if some dots survive dot shading removal. For example, a value of 1 will remove dots 1 pixel larger than usual. Set to -1 or -2 if text is being degraded."},
    {581, "Turn horizontal registration to line on or off."},
    {582, "Turn vertical registration to line on or off."},
    {583, "Turn horizontal registration skipping on or off."},
    {584, "Turn vertical registration skipping on or off."},
    {585, "If an item is checked, then processing of that type will be performed on the input image.  Detailed adjustment for each function can be made by clicking on the tab for that function."},
    {586, "Amount of cleaning of stray pixels to be done near a removed line. Set higher if line remnants remain in poor-quality images. Reduce if characters near lines are affected."},
    {587, "Maximum allowed gap in any line in pixels. Insures complete removal of degraded lines. Set higher to remove lines in poor-quality images."},
    {588, "Maximum thickness of a line to be detected. Set smaller (thinner) to differentiate between large text and thinner lines of the same length. Default is 20."},
    {589, "Minimum length in pixels of a line to locate and (optionally) remove. Default is 150 pixels (1/2\" at 300 dpi). Set small enough to detect the shortest lines in the image, but not so short as to remove large text as well. See Maximum Line Thickness parameter."},
    {590, "The maximum pixel width of characters to be repaired after line removal. Set higher if text is not being fully repaired. Set lower if you find erroneous reconstruction. Set to 0 to disable character repair. In that case, set Edge cleaning factor lower than the default."},
    {591, "Choose to remove only, remove and produce report, or only produce report. The report shows the attributes of each horizontal line in pixels. The report has the following format: DOWN:322, OVER:110, HORZ:2150, THICK:8."},
    {592, "Removes horizontal lines from an image and can report their location. Greatly reduces OCR errors and false translations. Repairs intersected characters."},
    {593, "Aligns the image with a consistent left margin. Accurate to within 3 pixels on average (1/100\"). Zoning and forms OCR require registration because page scan locations may vary up to 1/2\"."},
    {594, "Restrict margin adjustment to add margin only. This will assure that no portion of your image will ever be inadvertently lost."},
    {595, "Do central focus analysis. This will ignore letterheads, footnotes, etc. in margin analysis."},
    {596, "Set to the minimum length of a vertical line which is expected near the left of the image. Set to 0 for register detection when there is no line at the left of the image. This option is particularly useful with forms."},
    {597, "Ignore any punch holes on the left edge of the document. Note: Clarvex frequently mistakes unindented paragraph leaders for punched holes."},
    {598, "The amount of left margin, in pixels, remaining in document after registration. 150 pixels corresponds to 1/2 inch of margin at 300 dpi."},
    {600, "Inverse text correction converts white-on-black text to black-on-white."},
    {601, "Converts white text on black background to normal black-on-white text. Makes OCR reading of such text possible. If you seldom scan documents with inverse text, turn off for additional speed."},
    {602, "Smallest vertical thickness of any inverse text area. Set higher to reduce false detects, lower to catch thinner zones. Default is 75 pixels."},
    {603, "Smallest horizontal width of any inverse text area. Set higher to reduce false detect, lower to catch thinner zones. Default is 300 pixels."},
    {604, "The smallest horizontal distance between the edges of an inverse text zone and the inverse text itself. Decrease if inverse zones are missed. Increase if normal text is being treated as inverse."},
    {605, "Produces a report of the pixel locations of any inverse text zones in the image. The report has the following format: INVERT: LINES 22 TO 118, COLUMNS 21 TO 1060."},
    {606, "Turn this setting on if diagonals on characters or thin diagonal lines are being removed."},
    {607, "Turn these advanced settings of the Isolated De-Speck engine on or off."},
    {608, "Isolated De-Speck height. Maximum height of noise to remove. (0 - 100)"},
    {609, "Turn this setting on to remove noise whose width is less than or equal to the given width and whose height is less than or equal to the given height, or to remove noise whose height is less than or equal to the given width and whose width is less than or equal to the given height."},
    {610, "Isolated De-Speck width. Maximum width of noise to remove. (0 - 100)"},
    {611, "Settings for horizontal and vertical line removal and reporting."},
    {612, "Enter a value for the denominator used to calculate the magnification factor."},
    {613, "Enter a value for the numerator used to calculate the magnification factor."},
    {614, "Use these settings to perform manual crop. Manual crop can be used to remove pixels from the left, right, top, or bottom of an image by the number of pixels you specify. You can add pixels to an edge by turning on the pad option. Formerly string option RE_SIZE."},
    {615, "Number of pixels to crop from bottom of image.  Set to zero (0) to leave edge as is."},
    {616, "Number of pixels to crop from left of image.  Set to zero (0) to leave edge as is."},
    {617, "Check this box to pad instead of crop."},
    {618, "Number of pixels to crop from right of image.  Set to zero (0) to leave edge as is."},
    {619, "Number of pixels to crop from top of image.  Set to zero (0) to leave edge as is."},
    {620, "Number of pixels to add to the bottom of the image.  Set to zero (0) to leave edge as is."},
    {621, "Number of pixels to add to the left of the image.  Set to zero (0) to leave edge as is."},
    {622, "Number of pixels to add to the right of the image.  Set to zero (0) to leave edge as is."},
    {623, "Number of pixels to add to the top of the image.  Set to zero (0) to leave edge as is."},
    {624, "A value of 150 means 150 horizontal pixels for each vertical pixel of skew. 100 corresponds to 1% skew, 200 to 0.5% skew. Set higher for more precision. NOTE: Set to no more than 50% of the minimum detect length parameter. 150 works well with OCR."},
    {625, "Minimum length in pixels of a run of text or a line used to detect skew.  The default is 300 pixels (1 inch at 300 dpi)."},
    {627, "Settings for noise removal. These include isolated specks and machine dot shading."},
    {628, "Advanced settings for Clarvex noise removal."},
    {633, "Enter settings for advanced control of Clarvex. Please refer to the information in the online-help or manual for more information on string options."},
    {636, "These settings allow you to determine the name, location and format of the Clarvex output."},
    {645, "This feature will remove black noise from the edge of the image no matter how large the black noise is.  See QZBLACK in string option help for finer control of this feature."},
    {646, "Erode the image in the vertical and horizontal directions (that order). If you are using a value of 4 in Growth, try an Erosion of 2. This will remove excess thickness."},
    {647, "Grow image by this amount in the vertical and horizontal directions. Try 4 to join dots in dot-matrix print."},
    {648, "If selected, Clarvex will automatically detect if print is portrait oriented.  If it is not, the image will be rotated 90° so that it becomes portrait."},
    {649, "If selected, any automatic rotation will be undone after Clarvex has completed all enhancements.  This is useful if you need Clarvex to see the image as a portrait image, but you must retain the original orientation."},
    {650, "Does 'Sand and Fill' smoothing of your image. The value indicates the length in pixels of nicks or bumps that will be smoothed. Too large a value will produce a squaring effect on characters.  We recommend a value of 3 for most images. 0 disables this feature."},
    {651, "If selected, Clarvex will detect if the image is upside down. If it is it will Rotate the image 180°.  It works well in conjunction with Auto Rotate - Portrait."},
    {652, "This feature removes excess white from around your entire image. The value you supply is the number of pixels of white edge left around the entire image. Note that this happens BEFORE registration.  Set to 0 to disable. See QZWHITE in the string option help for finer control of this feature."},
    {653, "Advanced settings for registration: Use these settings for advanced control of image registration."},
    {654, "Registration aligns the image with consistent margins. Accurate to within 3 pixels on average. Form zoning and OCR require registration because page scan locations vary up to 1/2\" without it."},
    {655, "Maximum gap allowed in the horizontal line to register to in pixels."},
    {656, "Maximum thickness of horizontal line to register to in pixels."},
    {657, "Maximum gap allowed in the vertical line to register to in pixels."},
    {658, "Maximum thickness of vertical line to register to in pixels."},
    {659, "Distance in pixels to skip horizontally from left of image before performing registration. For example, use 300 on a 300 dpi image to skip over 1 inch of the left margin."},
    {660, "Distance in pixels to skip vertically from top of image before performing registration. For example, use 300 on a 300 dpi image to skip 1 inch of the top margin."},
    {661, "Use these settings to \"stretch\" or \"shrink\" an image to a new size. If the new size is greater than the original size, the image will be stretched to the new size. If the new size is smaller than the original size, the image will be shrunken. Note: shrinking an image to a smaller size will cause a loss of resolution. Formerly string options OUT_WIDTH and OUT_HEIGHT."},
    {662, "New image height."},
    {663, "New image width."},
    {668, "Separates out an area from the original document image prior to most other Clarvex processing. This speeds up processing and outputs just the smaller area that is of interest."},
    {669, "The bottom, in pixels, of the sub-image to isolate from the top of the page after registration. 0 is defined to be equivalent to image length. Make sure to set De-Skew and Register on when splitting out sub-images."},
    {670, "The left edge, in pixels, of the sub-image to separate from the left edge of the page after registration. Use 0 to start from the very left edge, use 1200 to select the right half of a typical 8.5\" X 11\" page. Make sure to set De-Skew and Register on when splitting out sub-images."},
    {671, "This option creates a white border of stated size (in pixels) around all four sides of the sub-image."},
    {672, "The right edge of the sub-image to output, in pixels from the left edge of the page. Try using 1350 (at 300 dpi) to separate the left half of a typical 8.5\" by 11\" page.  Setting to 0 sets to right edge.  Make sure to set the De-Skew and Register on when splitting out sub-images."},
    {673, "The top, in pixels, of the sub-image to isolate from the top of the page after registration. Use 0 to start from the top. Make sure to set De-Skew and Register on when splitting out sub-images."},
    {678, "Invert image colors after Clarvex operation."},
    {679, "Don't rotate image prior to Clarvex operation."},
    {683, "Invert image colors before Clarvex operation."},
    {685, "Restrict margin adjustment to add margin only. This will insure that no portion of your image will ever be inadvertently lost."},
    {686, "Do central focus analysis. This will ignore left or right justified logos or page numbers, etc. in margin analysis."},
    {687, "Set to the minimum length of a horizontal line which is expected near the top of the image. Set to 0 for register detection when there is no line at the top of the image. This option is particularly useful with forms."},
    {688, "Removes vertical lines from an image. Greatly reduces OCR errors and false translations such as I's, L's, and 1's. Repairs intersected characters."},
    {689, "Aligns the image with a consistent top margin. Accurate to within 3 pixels on average (1/100\"). Zoning and forms OCR require registration because page scan locations may vary up to 1/2\"."},
    {690, "The amount of upper margin, in pixels, remaining in document after registration. 300 pixels corresponds to 1 inch of margin at 300 dpi."},
    {691, "Amount of cleaning of stray pixels to be done near a removed line. Set higher if line remnants remain in poor-quality images. Reduce if characters near lines are affected."},
    {692, "Maximum allowed gap in any line in pixels. Assures complete removal of degraded lines. Set higher to remove lines in poor-quality images."},
    {693, "Maximum thickness of a line to be detected. Set smaller (thinner) to differentiate between large text and thinner lines of the same length. Default is 20."},
    {694, "Minimum length in pixels of a line to locate and optionally remove. Default is 150 pixels (1/2\" at 300 dpi). Set small enough to detect the shortest lines in the image, but not so short as to remove large text as well. See Maximum Line Thickness parameter."},
    {695, "The maximum pixel width of characters to be repaired after line removal. Set higher if text is not being fully repaired. Set lower if you find erroneous reconstruction. Set to 0 to disable character repair. In that case, set Edge Cleaning factor lower than the default."},
    {696, "Choose to remove only, remove and produce report, or only produce report. The report shows the attributes of each vertical line in pixels. The report has the following format: DOWN:322, OVER:110, VERT:2150, THICK:8."},
    {698, "Magnification factor invalid."},
    {706, "Please enter a value."},
    {740, "These settings determine how Clarvex will report processing messages."},
};

}  // namespace

// Null is a normal result that callers must test for. For example, 698 gives "Magnification factor
// invalid." from the table, 699 has no row and goes to ui::string_resource, and -1 gives null. The
// caller does not own the text. A table pointer stays good for the whole run, while one from the
// resources is good only for as long as that function keeps it, and the result does not show which
// it is. Code that stores the text should therefore copy it, as settings_text does.
const char* settings_string(int id) {
  // Goes through the rows from the top: 425 is found at the second row, while 426 is compared with
  // every row before the search gives up. The ascending order is not needed here, so a misplaced
  // row would still be found, but a switch to binary search would turn that order into a strict
  // rule. The loop takes its bounds from the array, so rows can be added or dropped without
  // updating a count. The returned pointer refers to the literal, not to the loop variable, so it
  // outlives the loop.
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  // Reached only when no row matched. The sign is tested before the cast because a negative int
  // wraps when made unsigned: -1 would become 4294967295 and ask for an unrelated resource. For
  // positive ids the cast keeps the value, so 707 is asked for as 707. An id of 0 is treated like
  // a negative one and gives null. Whatever the resource lookup returns is passed on unchanged, so
  // an id above 0 is no promise of a non-null result.
  return id > 0 ? ui::string_resource(static_cast<std::uint32_t>(id)) : nullptr;
}

// Copies the text into a string the caller owns, so the result stays usable wherever the pointer
// came from. For example, 706 gives "Please enter a value." and 0 gives an empty string. An empty
// result does not tell an id without text from one whose text is empty; a caller that needs the
// difference should call settings_string and test the pointer. Each call searches and copies
// afresh, so code that shows the same text repeatedly may keep the result.
std::string settings_text(int id) {
  // Held in a local because the pointer is used twice, once for the test and once for the copy.
  // Calling settings_string for each use would repeat the scan and, for a positive id outside the
  // table, the resource request as well.
  const char* t = settings_string(id);
  // Building a std::string from a null pointer is undefined behaviour, so null must be replaced
  // before the conversion. Both branches are C strings, so the choice is made between pointers and
  // a single std::string is then built from the one picked. This one test covers a null for an id
  // of 0 or less and a null handed on from the resources.
  return t ? t : "";
}

}  // namespace qz::app
