ostrel_fuzz(mime_parse LIBS ostrel_mime)
