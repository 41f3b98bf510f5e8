// The UI toolkit in one include. What each header holds:
//
//   reactive.h  Signal, Memo, Effect, Watch, Batch, Untrack, Scope, OnCleanup,
//               SignalSet, Prop (value or getter), contexts. No Qt.
//   dispatch.h  Dispatcher::UI() (FIFO posts from any thread), PostTo(scope). No Qt.
//   async.h     MakeAsync (key + fetch on a thread of its own), LoadingState,
//               ErrorState. No Qt.
//   style.h     Style bundles, colour roles and Theme, lengths, ScaleAlpha. No Qt.
//   layout.h    the flex and grid engine over LayoutNode. No Qt.
//   element.h   Element and its modifiers; builders Box, Row, Column, Text,
//               Spans, Image, Icon, Scroll; Show, Dynamic, For; ErrorBoundary,
//               LoadingBoundary; WindowSize, Loop.
//   menu.h      Menu records, turned into Qt menus when they open.
//   theme.h     the current theme and its source.
//   window.h    Mount (a view in a window or a host widget), the UI clock, After.
//   harness.h   Harness and Calls for tests of views.
//   controls.h  buttons, choices, inputs, token fields, popovers, dialogs,
//               sections, progress, split panes, shortcuts, windows, menu bar.
//   virtual_list.h, virtual_grid.h  long keyed lists and grids; only visible
//               rows exist.
//   editor.h    RichDocument and RichEditor, the rich-text editor.
//   webview.h   the WebView handle and its element (webview_qt.h makes real
//               views; webview_standin.h a stand-in for tests).
//
// A builder adds elements at the current position and returns the outermost
// one; the caller chains modifiers on it:
//
//   Row(RowStyle, [&] {
//     Icon(p.Icon, IconStyle);
//     Text(p.Label, Style().Ellipsis().Grow().MinWidth(0)).FullTip();
//   }).Key(p.Key).StyleIf(p.Selected, SelectedStyle).OnClick(p.OnClick);
#pragma once

#include "ui/async.h"
#include "ui/controls.h"
#include "ui/dispatch.h"
#include "ui/editor.h"
#include "ui/element.h"
#include "ui/layout.h"
#include "ui/menu.h"
#include "ui/reactive.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/virtual_grid.h"
#include "ui/virtual_list.h"
#include "ui/webview.h"
#include "ui/window.h"
