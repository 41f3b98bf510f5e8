if(OSTREL_UI)
  ostrel_bench(render_mail_list LIBS ostrel_app_views ostrel_ui_testing)
endif()
