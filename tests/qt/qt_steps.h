// Helpers of the Qt front end's tests: steps played at the model pump as
// script lines are, and finding the widgets the front end made.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace qz::qt {

// Steps run one at a time whenever the model pump runs dry, as script
// lines are; a step returning false is waited on (Qt runs meanwhile).
class Steps {
 public:
  Steps& then(std::function<void()> fn) {
    steps_.push_back([fn] {
      fn();
      return true;
    });
    return *this;
  }
  Steps& until(std::function<bool()> fn) {
    steps_.push_back(std::move(fn));
    return *this;
  }
  bool operator()() {
    if (next_ >= steps_.size()) return false;
    size_t mine = next_;
    if (!steps_[mine]()) return false;
    if (next_ == mine) ++next_;
    return true;
  }
  bool done() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
};

// The visible widget named `name` in any top-level window.
template <class W = QWidget>
W* find(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->objectName() == name) return qobject_cast<W*>(top);
    if (W* w = top->findChild<W*>(name)) return w;
  }
  return nullptr;
}

template <class W>
W* visible_top() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* w = qobject_cast<W*>(top); w && w->isVisible()) return w;
  return nullptr;
}

// Acts on the next Qt dialog of kind W once it shows.
template <class W>
void when_shown(std::function<void(W*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (W* w = visible_top<W>()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

inline void click(const QString& name) {
  QWidget* w = find(name);
  ASSERT_NE(w, nullptr) << name.toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
}

}  // namespace qz::qt
