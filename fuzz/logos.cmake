ostrel_fuzz(logos_image LIBS ostrel_logos)
