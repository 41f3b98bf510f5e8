ostrel_fuzz(webview_rules LIBS ostrel_ui_core)
