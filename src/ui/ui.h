// The UI toolkit in one include. What each header holds:
//
// core/ (library ostrel_ui_core, no Qt):
//   reactive.h  Signal, Memo, Effect, Watch, Batch, Untrack, Scope, OnCleanup,
//               SignalSet, Prop (value or getter), contexts.
//   dispatch.h  Dispatcher::UI() (FIFO posts from any thread), PostTo(scope).
//   async.h     MakeAsync (key + fetch on a thread of its own), LoadingState,
//               ErrorState.
//   style.h     Style bundles, colour roles and Theme, lengths, ScaleAlpha.
//   layout.h    the flex and grid engine over LayoutNode.
//   content_rules.h  content-blocking rules for web views.
//
// the Qt library (ostrel_ui):
//   element.h   Element and its modifiers; builders Box, Row, Column, Text,
//               Spans, Image, Icon (tinted), SvgImage (own colours), Scroll;
//               Show, Dynamic, For; ErrorBoundary,
//               LoadingBoundary; WindowSize, Loop.
//   menu.h      Menu records, turned into Qt menus when they open.
//   theme.h     the current theme and its source.
//   window.h    Mount (a view in a window or a host widget), the UI clock,
//               After, the calendar clock (NowFunc), Spanish Qt texts.
//   clipboard.h plain text, HTML and images to the clipboard; plain text from it.
//   controls.h  controls/: buttons, choices, inputs, token fields, popovers,
//               dialogs, notices, sections, progress, split panes, shortcuts,
//               windows, menu bar.
//   list/list.h, list/grid.h  long keyed lists and grids; only visible rows
//               exist.
//   editor/editor.h  RichDocument and RichEditor, the rich-text editor.
//   webview/webview.h  the WebView handle and its element (webview/qt.h makes
//               real views).
//
// testing/ (library ostrel_ui_testing, for tests and benchmarks only):
//   harness.h   Harness and Calls for tests of views.
//   webview_standin.h  a web view stand-in that records what is asked of it.
//
// A builder adds elements at the current position and returns the outermost
// one; the caller chains modifiers on it:
//
//   Row(RowStyle, [&] {
//     Icon(p.Icon, IconStyle);
//     Text(p.Label, Style().Ellipsis().Grow().MinWidth(0)).FullTip();
//   }).Key(p.Key).StyleIf(p.Selected, SelectedStyle).OnClick(p.OnClick);
#pragma once

#include "ui/clipboard.h"
#include "ui/controls.h"
#include "ui/core/async.h"
#include "ui/core/dispatch.h"
#include "ui/core/layout.h"
#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/editor/editor.h"
#include "ui/element.h"
#include "ui/list/grid.h"
#include "ui/list/list.h"
#include "ui/menu.h"
#include "ui/theme.h"
#include "ui/webview/webview.h"
#include "ui/window.h"
