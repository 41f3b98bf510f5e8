ostrel_fuzz(imap_response LIBS ostrel_imap)
