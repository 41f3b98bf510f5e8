if(OSTREL_UI)
  ostrel_bench(ui_virtual LIBS ostrel_ui_testing)
endif()
