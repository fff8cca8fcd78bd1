#@ args -v run=1
# getline and redirections, each form run and printed back.
BEGIN {
	if (run) {
		file = "io_forms.tmp"
		print "one" > file
		print "two" >> file
		printf "%s\n", "three" >> file
		close(file)
		while ((getline line < file) > 0)
			n++
		close(file)
		getline < file; print $0
		getline x < (file ""); print x
		"echo piped" | getline; print $0
		cmd = "echo a b"
		cmd | getline y; print y
		close(cmd)
		("echo " "c") | getline z; print z
		print "to cat" | "cat"
		close("cat")
		print "co" |& "cat"
		"cat" |& getline w
		print w, n
		print "x" | ("c" "at")
		system("rm -f " file)
	}
}

{
	if (run) {
		getline
		getline v
		print v, $0
		nextfile
	}
}
