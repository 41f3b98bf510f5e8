ostrel_bench(store_messages LIBS ostrel_store ostrel_mime ostrel_base)
ostrel_bench(store_views LIBS ostrel_store)
ostrel_bench(store_merge LIBS ostrel_store)
