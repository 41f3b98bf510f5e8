ostrel_fuzz(html_sanitize LIBS ostrel_mime)
ostrel_fuzz(html_prepare LIBS ostrel_mime)
