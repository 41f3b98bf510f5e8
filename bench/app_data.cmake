if(OSTREL_UI)
  ostrel_bench(app_data LIBS ostrel_app_data)
endif()
ostrel_bench(app_data_body_page LIBS ostrel_app_data)
