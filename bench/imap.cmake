ostrel_bench(imap_codec LIBS ostrel_imap)
ostrel_bench(imap_fetch LIBS ostrel_imap ostrel_net)
