// A step that runs once the window has painted: work that can wait a frame
// (rows out of view) goes after the pixels of what a person waits for are
// out. A posted call or a zero timer is no such step: Qt posts its paint
// request at low priority, so either may run first and delay the paint.
#pragma once

#include <QWidget>

#include <functional>

namespace ostrel::ui {

// Runs fn once the window that shows w has painted what is pending now (w is
// asked for a paint, so one comes). A hidden w or window paints nothing:
// fn then runs as soon as the events queued now are delivered. Cancelled
// when the current scope is disposed first, or when w is deleted.
void AfterPaint(QWidget* w, std::function<void()> fn);

}  // namespace ostrel::ui
