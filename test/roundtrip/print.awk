# print and printf, with comparisons and redirections that run now.
BEGIN {
	a = 3; b = 2
	print
	print ""
	print a, b
	print (a > b)
	print (a > b), a
	print a (a > b)
	print (a > b) ? "gt" : "le"
	print (arr[a > b] = 1)
	print (arr[a > b])
	print length(arr)
	print f(a > b)
	print a, (b > a) "x"
	printf "%d-%d\n", a, b
	printf("%s\n", a > b)
	print a, b > "/dev/stdout"
	print(a, b) >> "/dev/stdout"
	printf "%s\n", "to stdout" > "/dev/stdout"
	print > "/dev/stdout"
	print "x" "y" > ("/dev/" "stdout")
}

function f(x)
{
	return x
}
