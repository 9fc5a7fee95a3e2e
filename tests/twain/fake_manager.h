// A scripted data source manager for the acquirer's tests: every triplet is
// logged; replies come from a script (any return code, a condition code for
// the status query or its failure, a native transfer's bitmap or an
// unlockable handle, a pending count) and default to success.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/twain/twain_acquirer.h"

namespace fake {

// One triplet as it arrived. `to_source` is true when a destination identity was given, false for
// a call to the manager itself.
struct Call {
  bool to_source;
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
};

// Gives the short form the tests compare, such as "S:PENDING/RESET". The data group is left out,
// and a code not in the tables becomes "?", so a new triplet needs an entry here before a log can
// name it.
inline std::string triplet(const Call& c) {
  static const std::map<TW_UINT16, const char*> kDat = {
      {DAT_CAPABILITY, "CAPABILITY"}, {DAT_EVENT, "EVENT"},         {DAT_IDENTITY, "IDENTITY"},
      {DAT_PARENT, "PARENT"},         {DAT_PENDINGXFERS, "PENDING"}, {DAT_STATUS, "STATUS"},
      {DAT_USERINTERFACE, "UI"},      {DAT_IMAGEINFO, "IMAGEINFO"},  {DAT_IMAGELAYOUT, "LAYOUT"},
      {DAT_IMAGENATIVEXFER, "NATIVEXFER"}};
  static const std::map<TW_UINT16, const char*> kMsg = {
      {MSG_GET, "GET"},           {MSG_SET, "SET"},           {MSG_RESET, "RESET"},
      {MSG_GETDEFAULT, "GETDEFAULT"}, {MSG_GETFIRST, "GETFIRST"}, {MSG_GETNEXT, "GETNEXT"},
      {MSG_OPENDSM, "OPENDSM"},   {MSG_CLOSEDSM, "CLOSEDSM"}, {MSG_OPENDS, "OPENDS"},
      {MSG_CLOSEDS, "CLOSEDS"},   {MSG_USERSELECT, "USERSELECT"}, {MSG_ENABLEDS, "ENABLEDS"},
      {MSG_DISABLEDS, "DISABLEDS"}, {MSG_PROCESSEVENT, "PROCESSEVENT"}, {MSG_ENDXFER, "ENDXFER"}};
  auto d = kDat.find(c.dat);
  auto m = kMsg.find(c.msg);
  return std::string(c.to_source ? "S:" : "M:") + (d == kDat.end() ? "?" : d->second) + "/" +
         (m == kMsg.end() ? "?" : m->second);
}

// The script and the record of one manager. Tests set the fields before a call and read `calls`
// after it; entry() works on whichever manager current() points to.
struct Manager {
  std::vector<Call> calls;
  // Replies by (dat, msg): return codes taken in order, the last one kept.
  std::map<std::pair<TW_UINT16, TW_UINT16>, std::deque<TW_UINT16>> replies;
  // Answered to status queries whatever happened before; a scripted failure does not change it.
  TW_UINT16 condition = TWCC_SUCCESS;
  bool status_fails = false;
  std::vector<std::string> sources = {"fake:0"};
  // Index of the source the next GETNEXT answers.
  size_t next = 0;
  TW_UINT16 pending_after_end = 0;  // count answered by MSG_ENDXFER
  TW_UINT16 event_answer = MSG_NULL;
  qz::ui::HGLOBAL bitmap = 0;       // what a native transfer hands over
  bool feeder = true;
  std::function<void()> during_transfer;  // runs inside a native transfer

  // Adds to the queue of this triplet and replaces nothing; clear `replies` to forget a script.
  void reply(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 rc) { replies[{dat, msg}].push_back(rc); }
  // Takes the first reply but leaves the last one in place, so a queue of FAILURE, SUCCESS fails
  // once and then succeeds for good, and a single FAILURE fails each time. With no script the
  // result is `ok`.
  TW_UINT16 rc_for(TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 ok) {
    auto it = replies.find({dat, msg});
    if (it == replies.end() || it->second.empty()) return ok;
    TW_UINT16 rc = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return rc;
  }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(triplet(c));
    return out;
  }
};

// The entry point is a plain function without room for a context argument, so it finds its manager
// here. Returned by reference so tests can assign it; it must be set before the first triplet and
// outlast the last one.
inline Manager*& current() {
  static Manager* m = nullptr;
  return m;
}

// Logs first, so refused calls appear as well, then applies the scripted reply and fills the data
// only on success. Status and source enumeration are the exceptions: they act before the script is
// asked.
inline TW_UINT16 entry(std::uint8_t*, std::uint8_t* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF pData) {
  Manager& m = *current();
  m.calls.push_back({dest != nullptr, dg, dat, msg});
  auto* data = static_cast<std::uint8_t*>(pData);
  // Handled ahead of the replies, so a scripted failure of another triplet can still be explained;
  // only status_fails makes the query itself fail.
  if (dat == DAT_STATUS) {
    if (m.status_fails) return TWRC_FAILURE;
    TW_STATUS st;
    st.ConditionCode = m.condition;
    twain::pack(st, data);
    return TWRC_SUCCESS;
  }
  TW_UINT16 rc = TWRC_SUCCESS;
  if (dat == DAT_IDENTITY && (msg == MSG_GETFIRST || msg == MSG_GETNEXT || msg == MSG_GETDEFAULT)) {
    // GETFIRST and GETDEFAULT both rewind, and GETDEFAULT does not advance. The first source is
    // therefore the default, and an empty list ends at once.
    if (msg != MSG_GETNEXT) m.next = 0;
    if (m.next >= m.sources.size()) return TWRC_ENDOFLIST;
    TW_IDENTITY id;
    id.Id = static_cast<TW_UINT32>(10 + m.next);
    twain::set_str32(id.ProductName, m.sources[m.next]);
    if (msg != MSG_GETDEFAULT) ++m.next;
    twain::pack(id, data);
  }
  rc = m.rc_for(dat, msg, rc);
  if (rc != TWRC_SUCCESS) return rc;
  if (dat == DAT_PENDINGXFERS) {
    TW_PENDINGXFERS px;
    // Only ENDXFER reports the scripted count; RESET answers 0, as nothing is left after it.
    px.Count = msg == MSG_ENDXFER ? m.pending_after_end : 0;
    twain::pack(px, data);
  } else if (dat == DAT_EVENT) {
    TW_EVENT ev;
    // Read first and written back, so that only TWMessage changes in the caller's event.
    twain::unpack(data, &ev);
    ev.TWMessage = m.event_answer;
    twain::pack(ev, data);
    return m.event_answer == MSG_NULL ? TWRC_NOTDSEVENT : TWRC_DSEVENT;
  } else if (dat == DAT_IMAGENATIVEXFER) {
    if (m.during_transfer) m.during_transfer();
    twain::pack_handle(m.bitmap, data);
    // The transfer's own result has a separate key. A failure scripted for DAT_IMAGENATIVEXFER
    // returns earlier, before the hook runs and the handle is set; this one comes after both.
    return m.rc_for(0xFFFF, 0xFFFF, TWRC_XFERDONE);
  } else if (dat == DAT_CAPABILITY && msg == MSG_GET) {
    TW_CAPABILITY cap;
    twain::unpack(data, &cap);
    cap.ConType = TWON_ONEVALUE;
    // Allocated here and left to the caller to free, as TWAIN has it for a capability container.
    cap.hContainer = qz::ui::GlobalAlloc(twain::kOneValueSize);
    TW_ONEVALUE one;
    one.ItemType = TWTY_BOOL;
    one.Item = m.feeder ? 1 : 0;
    twain::pack(one, static_cast<std::uint8_t*>(qz::ui::GlobalLock(cap.hContainer)));
    qz::ui::GlobalUnlock(cap.hContainer);
    twain::pack(cap, data);
  }
  return TWRC_SUCCESS;
}

// A loader that "loads" the fake (any path).
inline qz::app::TwainLoader loader(std::vector<std::string>* paths = nullptr) {
  qz::app::TwainLoader l;
  l.load = [paths](const std::string& path, void** library) -> DSMENTRYPROC {
    // `paths` is kept as a bare pointer and must outlive the loader.
    if (paths) paths->push_back(path);
    *library = reinterpret_cast<void*>(1);
    return &entry;
  };
  // The library handle is a made-up 1, so there is nothing to release.
  l.unload = [](void*) {};
  return l;
}

}  // namespace fake
