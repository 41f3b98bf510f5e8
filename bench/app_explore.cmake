if(OSTREL_UI)
  ostrel_bench(app_explore LIBS ostrel_app ostrel_ui_testing)
endif()
