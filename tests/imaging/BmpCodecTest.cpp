// BMP files read and written by our own code.
