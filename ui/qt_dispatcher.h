// Runs posted work on the GUI thread: a queued call bound to a context object, so that work still
// pending when the object goes away is dropped with it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>

#include "platform/dispatcher.h"

namespace corvane::ui {

class QtDispatcher final : public platform::Dispatcher {
 public:
  explicit QtDispatcher(QObject* context) : context_(context) {}
  void Post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
  }

 private:
  QObject* context_;
};

}  // namespace corvane::ui
