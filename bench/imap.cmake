ostrel_bench(imap_codec LIBS ostrel_imap)
