// tools
@name=Resize
@args=-w 800
-h 600
@
@name=Crop
