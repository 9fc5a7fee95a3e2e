/*
 * Writes the contents of a settings record as text at message level 6, in two independent forms.
 * The compact form is reached through the writer pointer that trace.cpp holds, which is set during
 * static initialisation, and it sends every group whether on or off. The run listing is called
 * directly, depends on an option, and replaces the values of a switched-off group with an OFF
 * text. Both read the record by key through Reader and change nothing in it.
 */
#include "lib/frame/settings_listing.h"

#include "lib/base/messages.h"
#include "lib/base/options.h"
#include "lib/frame/session.h"
#include "lib/base/settings_record.h"
#include "lib/frame/trace.h"

namespace qz {
namespace {

using K = SettingsKey;

// Borrows the record pointer for the length of one call; the record must stay in place until the
// last field is read.
struct Reader {
  const uint8_t* record;
  int operator()(K key) const { return settings_get(record, key); }
  // Blank when the group is switched on, ";" otherwise.
  char flag(K key) const { return settings_get(record, key) > 0 ? ' ' : ';'; }
  // Differs from flag() for a negative value: with -1 the run listing treats the group as on and
  // shows its fields, while the trace form marks the same group with ";".
  bool on(K key) const { return settings_get(record, key) != 0; }
};

// Installs the full trace form once the library is loaded.
const bool installed = [] {
  // The pointer in trace.cpp starts as a constant nullptr, set before any code like this runs, so
  // the install holds whichever of the two files is initialised first.
  set_settings_trace_writer(trace_settings_full);
  return true;
}();

}  // namespace

// There is no null check here: trace_settings handles a null record and the brief level before it
// calls the installed writer, and a direct caller has to do the same.
void trace_settings_full(const void* record_bytes) {
  const Reader r{static_cast<const uint8_t*>(record_bytes)};
  msg_level6("CV:%d ", settings_tag(r.record));
  // The switch becomes the character before the values, and the values follow even when it is off.
  // With lengths 100, 5 and 0 the text is "CS: 100,5,0 " when on and "CS:;100,5,0 " when off.
  msg_level6("CS:%c%d,%d,%d ", r.flag(K::textdeskew), r(K::mindetectlength),
             r(K::maxacceptableskew), r(K::deskewprotect));
  msg_level6("Cr:%c%d,%d,%d,%d,%d ", r.flag(K::horizontalregister), r(K::resultantleftmargin),
             r(K::horzcentralfocus), r(K::horzaddonly), r(K::horzignoreholes),
             r(K::horzlineregister));
  msg_level6("CR:%c%d,%d,%d,%d ", r.flag(K::verticalregister), r(K::resulantuppermargin),
             r(K::vertcentralfocus), r(K::vertaddonly), r(K::vertlineregister));
  // In this group a comma follows the switch character, so an off group begins "Cl:;," where the
  // deskew group has its first value directly after the ";".
  msg_level6("Cl:%c,%d,%d,%d,%d,%d,%d ", r.flag(K::horzlinemanage), r(K::horzminlinelength),
             r(K::horzmaxlinewidth), r(K::horzmaxlinegap), r(K::horzcleanwidth),
             r(K::horzreconstructwidth), r(K::horzreport));
  msg_level6("CL:%c,%d,%d,%d,%d,%d,%d ", r.flag(K::vertlinemanage), r(K::vertminlinelength),
             r(K::vertmaxlinewidth), r(K::vertmaxlinegap), r(K::vertcleanwidth),
             r(K::vertreconstructwidth), r(K::vertreport));
  msg_level6("CV:%c%d,%d,%d,%d ", r.flag(K::fixwhitetext), r(K::invheight), r(K::invwidth),
             r(K::invedge), r(K::invreportlocation));
  msg_level6("CD:%c%d,%d,%d,%d,%d,%d,%d ", r.flag(K::deshade), r(K::deshadeheight),
             r(K::deshadewidth), r(K::maxspecksize), r(K::horzadjust), r(K::vertadjust),
             r(K::protect), r(K::deshadereportlocation));
  // The label "CS:" also opens the deskew group above, so anything that reads the line back has to
  // go by position as well as by label.
  msg_level6("CS:%c,%d,%d,%d,%d,%d ", r.flag(K::subimage), r(K::subimagetopedge),
             r(K::subimagebottomedge), r(K::subimageleftedge), r(K::subimagerightedge),
             r(K::subimagepad));
  // The last two groups have no switch of their own, so each value is sent raw and without a blank
  // or ";" in front.
  msg_level6("CO:%d,%d,%d,%d,%d ", r(K::despeckhorizontal), r(K::despeckvertical),
             r(K::turnbefore), r(K::turnafter), r(K::despeckisolated));
  msg_level6("CP:%d,%d,%d,%d,%d,%d,%d,%d ", r(K::smooth), r(K::autoportrait),
             r(K::autoupright), r(K::autorevert), r(K::cropblack), r(K::cropwhite),
             r(K::dialation), r(K::erosion));
}

// The names, the options text and both memory descriptors may be null and then get a text of their
// own. The record has no such branch and is read as soon as the option is set.
void ctrl_dump(const uint8_t* record, const char* options, const char* in_file,
               const char* out_file, const MemoryReadSummary* mr, const MemoryWriteSummary* mw) {
  // Comes before the option test, so a pending abort ends the run here even when no listing was
  // asked for.
  check_abort();
  if (!lookup_option("ENTRYDB")) return;
  const Reader r{record};
  msg_level6("\nLINK DATE: %s\n", kLinkDate);
  // Only a null pointer gives the "NO" text; an empty name is listed as "[]".
  if (in_file) msg_level6("\nIN FILE NAME:[%s]", in_file);
  else msg_level6("\nNO IN FILE NAME");
  if (out_file) msg_level6("\nOUT FILE NAME:[%s]", out_file);
  else msg_level6("\nNO OUT FILE NAME");
  // A null pointer must not reach %s, so it is replaced by the word NULL. The line then looks the
  // same as for an options string that reads "NULL".
  msg_level6("\nOPTS:[%s]", options ? options : "NULL");
  if (mr) {
    msg_level6("\nMEMORY READ = version:%d,width:%d,height:%d,hres:%d,vres:%d,orientation:%d",
               mr->version, mr->width, mr->height, mr->x_resolution, mr->y_resolution,
               mr->orientation);
  } else {
    msg_level6("\nMEMORY READ = NULL");
  }
  if (mw) {
    msg_level6("\nMEMORY WRITE = version:%d,Orientation:%d,Block Size:%d", mw->version,
               mw->orientation, mw->block_size);
  } else {
    msg_level6("\nMEMORY WRITE = NULL");
  }
  // The argument passes through a variable argument list, where nothing converts it, so the cast
  // makes it the int that %d expects.
  msg_level6("\nCONFIG SIZE = %d bytes", static_cast<int>(kSettingsRecordSize));
  msg_level6("\nCONFIG: VERSION %d", settings_tag(record));
  // From here on, a group that is off loses its values in the listing; the trace form is the one
  // that still shows them.
  if (r.on(K::textdeskew)) {
    msg_level6("\nDESKEW = mindetect:%d,maxskew:%d,protect:%d", r(K::mindetectlength),
               r(K::maxacceptableskew), r(K::deskewprotect));
  } else {
    msg_level6("\nDESKEW OFF");
  }
  // Lists line width, line gap and skip as well, which the trace form of this group leaves out.
  if (r.on(K::horizontalregister)) {
    msg_level6(
        "\nHORZ REGISTER:margin:%d,central:%d,add:%d,holes:%d,line:%d,linewidth:%d,linegap:%d,"
        "skip:%d",
        r(K::resultantleftmargin), r(K::horzcentralfocus), r(K::horzaddonly),
        r(K::horzignoreholes), r(K::horzlineregister), r(K::horzlineregwidth),
        r(K::horzlinereggap), r(K::horzregskip));
  } else {
    msg_level6("\nHORZ REGISTER OFF");
  }
  if (r.on(K::verticalregister)) {
    msg_level6(
        "\nVERT REGISTER:margin:%d,central:%d,add:%d,line:%d,linewidth:%d,linegap:%d,skip:%d",
        r(K::resulantuppermargin), r(K::vertcentralfocus), r(K::vertaddonly),
        r(K::vertlineregister), r(K::vertlineregwidth), r(K::vertlinereggap), r(K::vertregskip));
  } else {
    msg_level6("\nVERT REGISTER OFF");
  }
  if (r.on(K::horzlinemanage)) {
    msg_level6("\nHORZ LINE:length:%d,width:%d,gap:%d,clean:%d,reconstruct:%d,report:%d",
               r(K::horzminlinelength), r(K::horzmaxlinewidth), r(K::horzmaxlinegap),
               r(K::horzcleanwidth), r(K::horzreconstructwidth), r(K::horzreport));
  } else {
    msg_level6("\nHORZ LINE OFF");
  }
  if (r.on(K::vertlinemanage)) {
    msg_level6("\nVERT LINE:length:%d,width:%d,gap:%d,clean:%d,reconstruct:%d,report:%d",
               r(K::vertminlinelength), r(K::vertmaxlinewidth), r(K::vertmaxlinegap),
               r(K::vertcleanwidth), r(K::vertreconstructwidth), r(K::vertreport));
  } else {
    msg_level6("\nVERT LINE OFF");
  }
  if (r.on(K::fixwhitetext)) {
    msg_level6("\nWHITE TEXT:height:%d,width:%d,edge:%d,report:%d", r(K::invheight),
               r(K::invwidth), r(K::invedge), r(K::invreportlocation));
  } else {
    msg_level6("\nWHITE TEXT OFF");
  }
  if (r.on(K::deshade)) {
    msg_level6("\nSHADING:height:%d,width:%d,size:%d,hadj:%d,vadj:%d,protect:%d,report:%d",
               r(K::deshadeheight), r(K::deshadewidth), r(K::maxspecksize), r(K::horzadjust),
               r(K::vertadjust), r(K::protect), r(K::deshadereportlocation));
  } else {
    msg_level6("\nSHADING OFF");
  }
  // The two texts of this group use different words, so a search for "SubImage" finds only the
  // runs that had it on.
  if (r.on(K::subimage)) {
    msg_level6("\nSubImage: top:%d,bottom:%d,left:%d,right:%d,pad:%d", r(K::subimagetopedge),
               r(K::subimagebottomedge), r(K::subimageleftedge), r(K::subimagerightedge),
               r(K::subimagepad));
  } else {
    msg_level6("\nSPLIT COLUMN OFF");
  }
  // Written on every listing, since these fields belong to no switched group. The smooth,
  // auto-orientation, crop, dialation and erosion fields appear only in the trace form, so two
  // runs that differ only in cropblack give the same listing here.
  msg_level6(
      "\nOPTIONS: hdespeck:%d,vdespeck:%d,iso:%d,isowidth:%d,turnbefore:%d,turnafter:%d,"
      "magwidth:%d,magheight:%d,changetop:%d,changebottom:%d,changeleft:%d,changeright:%d ",
      r(K::despeckhorizontal), r(K::despeckvertical), r(K::despeckisolated),
      r(K::despeckisolatedwidth), r(K::turnbefore), r(K::turnafter), r(K::magnifywidth),
      r(K::magnifyheight), r(K::changetop), r(K::changebottom), r(K::changeleft),
      r(K::changeright));
}

}  // namespace qz
