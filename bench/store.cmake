ostrel_bench(store_messages LIBS ostrel_store)
ostrel_bench(store_views LIBS ostrel_store)
