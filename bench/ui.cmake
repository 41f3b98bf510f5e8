if(OSTREL_UI)
  ostrel_bench(ui_for LIBS ostrel_ui_testing)
endif()
