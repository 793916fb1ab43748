// contact list
