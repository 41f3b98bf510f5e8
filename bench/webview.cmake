if(OSTREL_UI)
  ostrel_bench(webview_rules LIBS ostrel_ui)
endif()
