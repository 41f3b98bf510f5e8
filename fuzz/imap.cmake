ostrel_fuzz(imap_response LIBS ostrel_imap)
ostrel_fuzz(imap_fetch LIBS ostrel_imap)
