@a="x

y"
@"k=1"=v
@=dropped
more
@key
  value line
// c
/
