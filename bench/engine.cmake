ostrel_bench(engine_sync LIBS ostrel_engine ostrel_imap ostrel_net)
