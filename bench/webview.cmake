ostrel_bench(webview_rules LIBS ostrel_ui_core)
