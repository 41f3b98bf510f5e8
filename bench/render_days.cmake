if(OSTREL_UI)
  ostrel_bench(render_days LIBS ostrel_app_render ostrel_ui_testing)
endif()
